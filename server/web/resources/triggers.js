// The trigger list: polls "get_command_triggers" and writes each trigger's
// status into its row (as text). A change of the list itself (triggers
// added or removed elsewhere) reloads the page.
var triggersPollMs = 5000;

function sessionId() {
    var match = /[?&]sid=([^&]*)/.exec(window.location.search);
    return match ? match[1] : '';
}

function applyTriggersStatus(xml) {
    var root = xml && xml.documentElement;
    if (!root || root.nodeName !== 'triggers')
        return;
    var table = document.getElementById('triggers_table');
    var rows = table ? table.querySelectorAll('tr[tid]') : [];
    if (String(rows.length) !== root.getAttribute('tcount')) {
        window.location.reload();
        return;
    }
    var caption = document.getElementById('triggers_status');
    if (caption)
        caption.setAttribute('tstatus', root.getAttribute('tstatus'));
    var items = root.getElementsByTagName('trigger');
    for (var i = 0; i < items.length; i++) {
        var row = table.querySelector("tr[tid='" + String(parseInt(items[i].getAttribute('id'), 10)) + "']");
        if (!row)
            continue;
        var cells = row.getElementsByTagName('td');
        if (cells.length >= 3)
            cells[2].textContent = items[i].textContent;
    }
    var time = document.getElementById('stime');
    if (time && root.getAttribute('stime'))
        time.textContent = root.getAttribute('stime');
}

function updateTriggersStatus(commandId) {
    var request = new XMLHttpRequest();
    request.open('GET', 'get_command_triggers?sid=' + encodeURIComponent(sessionId()) + '&cid=' +
                 encodeURIComponent(commandId), true);
    request.onreadystatechange = function () {
        if (request.readyState !== 4)
            return;
        var state = feedStateOf(request, 'triggers');
        feedNotice(state);
        if (state === 'ok')
            applyTriggersStatus(request.responseXML);
        window.setTimeout(function () { updateTriggersStatus(commandId); }, triggersPollMs);
    };
    request.send(null);
}
