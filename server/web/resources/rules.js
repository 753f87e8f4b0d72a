// The rule form: the server writes the kinds of rules (operators, labels,
// row styles and units of every type) as JSON into the element
// 'rule_kinds'; the form follows the chosen type and operator from it.
// Every text from it is set as text, never as HTML.
var ruleKinds = null;

function loadRuleKinds() {
    if (ruleKinds)
        return ruleKinds;
    var element = document.getElementById('rule_kinds');
    if (!element)
        return null;
    try {
        ruleKinds = JSON.parse(element.textContent);
    } catch (e) {
        ruleKinds = null;
    }
    return ruleKinds;
}

function setStyle(id, style) {
    var element = document.getElementById(id);
    if (element)
        element.setAttribute('style', style);
}

function setLabel(id, text) {
    var element = document.getElementById(id);
    if (element)
        element.textContent = text + ':';
}

function fillSelect(select, entries, selected) {
    while (select.options.length)
        select.remove(0);
    entries.forEach(function (entry) {
        var option = document.createElement('option');
        option.value = entry[0];
        option.textContent = entry[1];
        if (String(entry[0]) === String(selected))
            option.selected = true;
        select.appendChild(option);
    });
}

function currentType() {
    return document.getElementById('rule_type').value;
}

// Shows the rows that the type and operator use.
function ruleOperatorChanged() {
    var kinds = loadRuleKinds();
    if (!kinds)
        return;
    var kind = kinds.types[currentType()];
    if (!kind)
        return;
    var op = document.getElementById('rule_operator').value;
    var rows = kind.rows[op];
    if (!rows) {
        var first = Object.keys(kind.rows)[0];
        rows = kind.rows[first];
    }
    setStyle('value_row', rows[0]);
    setStyle('value2_row', rows[1]);
    setStyle('units_row', rows[2]);
}

function ruleTypeChanged() {
    var kinds = loadRuleKinds();
    if (!kinds)
        return;
    var type = currentType();
    var kind = kinds.types[type];
    if (!kind)
        return;
    var opSelect = document.getElementById('rule_operator');
    var oldOp = opSelect.value;
    var ops = Object.keys(kind.rows).filter(function (op) { return kinds.ops[op] !== undefined && type !== '0'; });
    fillSelect(opSelect, ops.map(function (op) { return [op, kinds.ops[op]]; }), oldOp);
    setStyle('operator_row', type === '0' ? 'display: none;' : 'display: table-row;');
    setStyle('tag_row', type === '18' ? 'display: table-row;' : 'display: none;');

    setLabel('value_label', kind.value);
    setLabel('value2_label', kind.value2);
    setLabel('units_label', kind.units);
    var value = document.getElementById('rule_value');
    value.setAttribute('style', kind.entry);
    // A rule list shows its description only; other kinds start empty.
    if (value.readOnly || type === '0') {
        value.value = '';
        value.readOnly = type === '0';
    }
    setStyle('select_value', kind.select);
    var units = document.getElementById('rule_units');
    fillSelect(units, kind.unitNames.map(function (name, i) { return [i, name]; }), units.value || 0);
    ruleOperatorChanged();
}

// Sends the form for a picker: the type's own, or the one named.
function selectValue(mode) {
    var kinds = loadRuleKinds();
    if (!mode && kinds && kinds.types[currentType()])
        mode = kinds.types[currentType()].picker;
    if (!mode)
        return;
    document.getElementById('submit_mode').value = mode;
    document.forms['rule_form'].submit();
}
