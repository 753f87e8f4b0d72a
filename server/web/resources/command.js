// Advanced options of a command: each text field is usable only while its
// check box is set.
function enableWithBox(boxId, fieldId) {
    var box = document.getElementById(boxId);
    var field = document.getElementById(fieldId);
    if (!box || !field)
        return;
    field.disabled = !box.checked;
}

function saveErrorLogsClicked() {
    enableWithBox('save_error_logs', 'error_logs_dir');
}

function sendNotificationsClicked() {
    enableWithBox('send_notifications', 'email_address');
}

function sendStatusNotificationsClicked() {
    enableWithBox('send_status_notifications', 'status_notifications_address');
}

// A disabled field is not posted; enable them all before sending so that
// their texts are kept as they stand.
window.addEventListener('load', function () {
    var forms = document.getElementsByTagName('form');
    for (var i = 0; i < forms.length; i++) {
        forms[i].addEventListener('submit', function () {
            ['error_logs_dir', 'email_address', 'status_notifications_address'].forEach(function (id) {
                var field = document.getElementById(id);
                if (field)
                    field.disabled = false;
            });
        });
    }
});
