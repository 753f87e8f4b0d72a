// The trigger form: one table for all five types; only the rows of the
// chosen type are shown.
var triggerRows = {
    '0': ['time_value'],                        // periodic
    '1': ['sync_time'],                         // daily
    '2': ['sync_time', 'sync_days'],            // weekly
    '3': ['sync_time', 'sync_days'],            // monthly
    '4': ['sync_date', 'sync_time']             // single
};

function rowOf(fieldName) {
    var fields = document.getElementsByName(fieldName);
    if (!fields.length)
        return null;
    var node = fields[0];
    while (node && node.tagName !== 'TR')
        node = node.parentNode;
    return node;
}

function triggerTypeChanged() {
    var select = document.getElementById('trigger_type');
    if (!select)
        return;
    var shown = triggerRows[select.value] || [];
    ['time_value', 'sync_date', 'sync_time', 'sync_days'].forEach(function (name) {
        var row = rowOf(name);
        if (row)
            row.style.display = shown.indexOf(name) >= 0 ? 'table-row' : 'none';
    });
    var days = rowOf('sync_days');
    if (days && days.cells.length) {
        days.cells[0].textContent = select.value === '2' ? 'Sync Week Days:' : 'Sync Month Days:';
        var hint = document.getElementById('sync_days_hint');
        if (hint)
            hint.textContent = select.value === '2' ? '1 Sunday ... 7 Saturday, e.g. 2,4,6' : '1 ... 31, e.g. 1,15';
    }
}

function updateTriggerControls() {
    triggerTypeChanged();
}
