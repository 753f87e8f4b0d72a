function scheduleStatusUpdate() {}
