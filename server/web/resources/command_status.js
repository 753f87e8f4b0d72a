// Page of a sync command: polls "command_status" and refreshes its values as
// text. Each layout's cells are named here; the page gives its layout in the
// "layout" attribute of its command table. A cell "cs_<name>" shows the
// feed's attribute <name>.
var CELLS = {
    realtime: ['files', 'space', 'errors', 'pops', 'ptime', 'perf'],
    periodic: ['tfiles', 'tspace', 'sfiles', 'sspace', 'errors', 'ptime', 'perf']
};

// Run states of the feed's "tstatus" that change the picture.
var COMMAND_RUN = { ACTIVE: 11, PENDING: 14 };

var commandTimer = null;
var commandBusy = false;

function cmdAttr(el, name) {
    var v = el ? el.getAttribute(name) : null;
    return v === null ? '' : v;
}

function cmdText(id, text) {
    var cell = document.getElementById(id);
    if (cell && cell.textContent !== text)
        cell.textContent = text;
}

function scheduleCommandStatusUpdate() {
    if (commandTimer === null)
        commandTimer = window.setInterval(updateCommandStatus, 1000);
}

function applyCommandStatus(xml) {
    var cmd = xml ? xml.documentElement : null;
    if (!cmd || cmd.nodeName !== 'command')
        return;
    var tstatus = parseInt(cmdAttr(cmd, 'tstatus'), 10);
    cmdText('stime', cmdAttr(cmd, 'stime'));
    cmdText('cs_status', cmd.textContent);
    var cells = CELLS[cmdAttr(document.getElementById('command'), 'layout')] || [];
    for (var i = 0; i < cells.length; i++)
        cmdText('cs_' + cells[i], cmdAttr(cmd, cells[i]));
    var pic = document.getElementById('cs_picture');
    var src = tstatus === COMMAND_RUN.ACTIVE ? 'resources/pulse_64px.gif'
            : tstatus === COMMAND_RUN.PENDING ? 'resources/pending_64px.gif' : 'resources/cobalith_64px.png';
    if (pic && pic.getAttribute('src') !== src)
        pic.setAttribute('src', src);
}

function updateCommandStatus() {
    var table = document.getElementById('command');
    var frame = document.querySelector('table.command_status');
    if (!table || !frame || commandBusy)
        return;
    commandBusy = true;
    var req = new XMLHttpRequest();
    req.open('GET', 'command_status?sid=' + encodeURIComponent(cmdAttr(frame, 'sid')) +
             '&cid=' + encodeURIComponent(cmdAttr(table, 'cid')), true);
    req.timeout = 10000;
    req.onloadend = function () {
        commandBusy = false;
        var state = feedStateOf(req, 'command');
        feedNotice(state);
        if (state === 'ok')
            applyCommandStatus(req.responseXML);
    };
    req.send(null);
}
