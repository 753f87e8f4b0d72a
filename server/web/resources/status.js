// Status page: polls "get_status" and refreshes the command rows in place.
// Feed values are inserted as text, never as HTML.
var statusTimer = null;
var statusBusy = false;
var statusLastRows = null;

// Run states of the feed's "tstatus".
var RUN = { FAILED: 0, ACTIVE: 11, PAUSED: 12, PENDING: 14, CANCELED: 17, COMPLETED_WITH_ERRORS: 22, ABORTED: 24 };

function statusAttr(el, name) {
    var v = el ? el.getAttribute(name) : null;
    return v === null ? '' : v;
}

function scheduleStatusUpdate() {
    if (statusTimer === null) {
        statusTimer = window.setInterval(updateStatus, 1000);
        updateStatus();
    }
}

function safeIcon(path) {
    return /^resources\/[A-Za-z0-9_.-]+\.png$/.test(path) ? path : 'resources/idle_16px.png';
}

function stateOf(tstatus) {
    switch (tstatus) {
    case RUN.ACTIVE: return 'active';
    case RUN.FAILED: case RUN.ABORTED: return 'error';
    case RUN.CANCELED: case RUN.COMPLETED_WITH_ERRORS: return 'warning';
    case RUN.PENDING: return 'pending';
    default: return '';
    }
}

function setText(cell, text) {
    if (cell && cell.textContent !== text)
        cell.textContent = text;
}

function updateRow(row, cmd, sid) {
    var id = statusAttr(cmd, 'id');
    var tstatus = parseInt(statusAttr(cmd, 'tstatus'), 10);
    var cells = row.cells;
    if (cells.length < 7)
        return;
    var img = cells[0].getElementsByTagName('img')[0];
    var icon = safeIcon(statusAttr(cmd, 'icon'));
    if (img && img.getAttribute('src') !== icon)
        img.setAttribute('src', icon);
    setText(cells[3], cmd.textContent);
    setText(cells[4], statusAttr(cmd, 'space'));
    setText(cells[5], statusAttr(cmd, 'files'));
    setText(cells[6], statusAttr(cmd, 'errors'));
    var state = stateOf(tstatus);
    if (statusAttr(row, 'data-state') !== state)
        row.setAttribute('data-state', state);
    var ctrl = document.getElementById('ctrl_' + id);
    if (ctrl) {
        var running = tstatus === RUN.ACTIVE || tstatus === RUN.PAUSED;
        var page = running ? 'stop_command' : 'start_command';
        var href = page + '?sid=' + encodeURIComponent(sid) + '&cid=' + encodeURIComponent(id);
        if (ctrl.getAttribute('href') !== href)
            ctrl.setAttribute('href', href);
        var ci = ctrl.getElementsByTagName('img')[0];
        var src = running ? 'resources/stop_16px.png' : 'resources/start_16px.png';
        if (ci && ci.getAttribute('src') !== src)
            ci.setAttribute('src', src);
    }
}

function applyStatus(xml) {
    var caption = document.getElementById('commands_status');
    var root = xml ? xml.documentElement : null;
    if (!caption || !root || root.nodeName !== 'commands')
        return;
    setText(document.getElementById('stime'), statusAttr(root, 'stime'));
    // Commands added, removed, renamed or moved: draw the page again.
    if (statusAttr(root, 'cstatus') !== statusAttr(caption, 'cstatus')) {
        window.location.reload();
        return;
    }
    var sid = statusAttr(caption, 'sid');
    var table = document.getElementById('commands_table');
    var cmds = root.getElementsByTagName('command');
    if (!table)
        return;
    var rows = {};
    for (var i = 0; i < table.rows.length; i++)
        rows[statusAttr(table.rows[i], 'cid')] = table.rows[i];
    for (var j = 0; j < cmds.length; j++) {
        var row = rows[statusAttr(cmds[j], 'id')];
        if (row)
            updateRow(row, cmds[j], sid);
    }
}

function updateStatus() {
    var caption = document.getElementById('commands_status');
    if (!caption || statusBusy)
        return;
    statusBusy = true;
    var req = new XMLHttpRequest();
    req.open('GET', 'get_status?sid=' + encodeURIComponent(statusAttr(caption, 'sid')), true);
    req.timeout = 10000;
    req.onloadend = function () {
        statusBusy = false;
        var state = feedStateOf(req, 'commands');
        feedNotice(state);
        if (state !== 'ok')
            return;
        // Only the clock changed: no need to parse the rows again.
        var text = req.responseText;
        var head = text.substring(0, text.indexOf('>') + 1);
        var rows = text.substring(head.length);
        var cstatus = /cstatus='([0-9]+)'/.exec(head);
        var stime = /stime='([^']*)'/.exec(head);
        if (rows === statusLastRows && cstatus && cstatus[1] === statusAttr(caption, 'cstatus')) {
            if (stime)
                setText(document.getElementById('stime'), stime[1]);
            return;
        }
        statusLastRows = rows;
        applyStatus(req.responseXML);
    };
    req.send(null);
}
