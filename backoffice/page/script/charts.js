// The dashboard's bar charts, drawn with uPlot into an element by id. The
// x axis is the bars' index with the chart's own labels (hours, days), so
// nothing depends on the browser's zone. Every chart has a table beside it
// for screen readers; the canvas itself is hidden from them.

import uPlot from 'uplot';

const HEIGHT = 220;
const BAR = '#1d4ed8'; // blue-700: over 3:1 against white, as graphics need
const GRID = '#e2e8f0';
const AXIS = '#334155';

function options(chart, width) {
  const labels = chart.labels;
  return {
    width,
    height: HEIGHT,
    legend: { show: false },
    cursor: { show: false },
    select: { show: false },
    scales: { x: { time: false, range: [-0.5, Math.max(labels.length - 0.5, 0.5)] }, y: { range: [0, null] } },
    axes: [
      {
        stroke: AXIS,
        grid: { show: false },
        ticks: { show: false },
        incrs: [1, 2, 3, 4, 6, 12],
        values: (_, ticks) => ticks.map((tick) => labels[tick] ?? ''),
      },
      { stroke: AXIS, grid: { stroke: GRID }, ticks: { show: false }, size: 60 },
    ],
    series: [
      {},
      {
        label: chart.title,
        fill: BAR,
        stroke: BAR,
        points: { show: false },
        paths: uPlot.paths.bars({ size: [0.7, 40] }),
      },
    ],
  };
}

export function createCharts(doc) {
  const plots = new Map(); // id -> { plot, observer }

  return {
    draw(id, chart) {
      const element = doc.getElementById(id);
      if (!element) return;
      const data = [chart.values.map((_, i) => i), chart.values];
      // The points drawn, for whoever checks the chart against its table.
      element.dataset.points = JSON.stringify(chart.values);
      const known = plots.get(id);
      if (known && known.count === chart.values.length && known.labels.join() === chart.labels.join()) {
        known.plot.setData(data);
        return;
      }
      known?.plot.destroy();
      known?.observer.disconnect();
      const width = Math.max(element.clientWidth, 280);
      const plot = new uPlot(options(chart, width), data, element);
      const observer = new ResizeObserver(() => {
        if (element.clientWidth > 0) plot.setSize({ width: element.clientWidth, height: HEIGHT });
      });
      observer.observe(element);
      plots.set(id, { plot, observer, count: chart.values.length, labels: [...chart.labels] });
    },
  };
}
