// Says on a page when its feed fails, so that old figures are not taken for
// live ones: the server is away (stopped, restarting) or no longer knows the
// session (a restarted server). The page goes on asking, and the notice
// goes away once the feed answers again.
// feedNotice('ok' | 'down' | 'session').
function feedNotice(state) {
    var note = document.getElementById('feed_notice');
    if (state === 'ok') {
        if (note)
            note.parentNode.removeChild(note);
        return;
    }
    if (!note) {
        note = document.createElement('div');
        note.id = 'feed_notice';
        note.className = 'feed_notice';
        document.body.insertBefore(note, document.body.firstChild);
    }
    if (note.getAttribute('data-state') === state)
        return;
    note.setAttribute('data-state', state);
    while (note.firstChild)
        note.removeChild(note.firstChild);
    if (state === 'session') {
        note.appendChild(document.createTextNode('Session ID is invalid: the Cobalith Server was restarted. '));
        var link = document.createElement('a');
        link.setAttribute('href', '/');
        link.textContent = 'Log in again';
        note.appendChild(link);
    } else {
        note.appendChild(document.createTextNode('Cobalith Server is not reachable. Retrying ...'));
    }
}

// The state of one finished feed request whose answer must have the root
// element rootName.
function feedStateOf(req, rootName) {
    if (req.status !== 200)
        return 'down';
    var root = req.responseXML ? req.responseXML.documentElement : null;
    if (root && root.nodeName === rootName)
        return 'ok';
    return /Session ID is (invalid|missing)/.test(req.responseText || '') ? 'session' : 'down';
}
