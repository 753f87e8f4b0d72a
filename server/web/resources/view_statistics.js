/* Statistics page: one pie chart of the hidden table 'chart_data' (label,
 * value per row) drawn into 'chart', with a legend of labels, values and
 * shares. */
function updatePieCharts() {
  "use strict";
  var svg = window.CblSvg;
  var container = document.getElementById("chart");
  if (!svg || !container || !svg.pie)
    return;
  var rows = svg.tableRows("chart_data");
  var labels = [], values = [], total = 0;
  for (var i = 0; i < rows.length; i++) {
    if (rows[i].length < 2)
      continue;
    var v = parseFloat(rows[i][1]);
    if (!isFinite(v) || v < 0)
      v = 0;
    labels.push(rows[i][0]);
    values.push(v);
    total += v;
  }
  if (!values.length)
    return;
  var mode = document.getElementById("chart_mode");
  var title = mode && mode.selectedIndex >= 0 ? mode.options[mode.selectedIndex].text : "";
  title = title.replace(/^Show /, "");

  var width = 720, r = 140, height = Math.max(2 * r + 70, 60 + labels.length * 20);
  var paper = svg.paper(container, width, height);
  paper.setAttribute("id", "chart_svg");
  if (title)
    svg.text(paper, width / 2, 20, title, { "text-anchor": "middle", "font-weight": "bold", fill: "#333" });
  svg.pie(paper, 40 + r, 40 + r, r, values);
  var entries = [];
  for (i = 0; i < labels.length; i++) {
    var share = total > 0 ? (100 * values[i] / total) : 0;
    entries.push({ color: svg.color(i),
                   text: labels[i] + ": " + svg.formatNumber(values[i]) + " (" + share.toFixed(1) + "%)" });
  }
  svg.legend(paper, 2 * r + 90, 56, entries, width - 2 * r - 110);
}
