// The live page's script: draws the board once from /board, then follows
// the run through the server's event stream (/events), each event the whole
// state as /state answers it. Every text from the folder (file names, the
// alarm's message) is set as text, never as markup.
'use strict';

const SVG = 'http://www.w3.org/2000/svg';
let board = null;      // the jobs, their drills and holes
let holes = [];        // the circle of each hole, by job and hole
let latest = null;     // the last state received

const STATES = {
  idle: 'no run of this board yet',
  other: 'another job is being bored in the folder',
  running: 'boring',
  tool_change: 'waiting at the tool change',
  paused: 'paused',
  cancelled: 'cancelled',
  alarm: 'alarm',
  ended: 'stopped before the end of the board',
  done: 'done: every hole bored',
};

function byId(id) { return document.getElementById(id); }
function show(id, text) { byId(id).textContent = text; }

function duration(seconds) {
  if (seconds === null || seconds === undefined) return '–';
  const s = Math.round(seconds);
  const h = Math.floor(s / 3600), m = Math.floor((s % 3600) / 60), r = s % 60;
  const mm = h > 0 ? String(m).padStart(2, '0') : String(m);
  return (h > 0 ? h + ':' : '') + mm + ':' + String(r).padStart(2, '0');
}

// The board as it lies on the table, Y upwards, every hole in its drill's
// colour: hollow until bored.
function drawBoard(b) {
  board = b;
  show('plan', b.plan);
  document.title = 'vexul: ' + b.plan;
  let minX = Infinity, minY = Infinity, maxX = -Infinity, maxY = -Infinity;
  for (const job of b.jobs) {
    for (const [x, y] of job.holes) {
      minX = Math.min(minX, x); maxX = Math.max(maxX, x);
      minY = Math.min(minY, y); maxY = Math.max(maxY, y);
    }
  }
  if (minX === Infinity) { minX = minY = 0; maxX = maxY = 1; }
  const span = Math.max(maxX - minX, maxY - minY, 1);
  const base = span * 0.014, margin = base * 3;
  const svg = byId('board');
  const box = [minX - margin, -maxY - margin, maxX - minX + 2 * margin, maxY - minY + 2 * margin];
  svg.setAttribute('viewBox', box.join(' '));
  const back = document.createElementNS(SVG, 'rect');
  [['x', box[0]], ['y', box[1]], ['width', box[2]], ['height', box[3]], ['rx', base], ['fill', '#e9f0e4']]
    .forEach(([k, v]) => back.setAttribute(k, v));
  svg.appendChild(back);
  // The drills side by side: a larger drill's holes drawn larger.
  const sizes = b.jobs.map((job) => parseFloat(job.drill.replace(/^[^0-9.]*/, '')) || 1);
  const largest = Math.max(...sizes, 0.001);
  holes = b.jobs.map((job, j) => job.holes.map(([x, y]) => {
    const r = base * (0.55 + 0.45 * (sizes[j] / largest));
    const c = document.createElementNS(SVG, 'circle');
    c.setAttribute('cx', x);
    c.setAttribute('cy', -y);
    c.setAttribute('r', r);
    c.setAttribute('stroke', job.colour);
    c.setAttribute('stroke-width', r * 0.4);
    c.setAttribute('fill', '#fff');
    c.setAttribute('class', 'hole');
    svg.appendChild(c);
    return c;
  }));
  const legend = byId('legend');
  b.jobs.forEach((job, j) => {
    const li = document.createElement('li');
    const swatch = document.createElement('span');
    swatch.className = 'swatch';
    swatch.style.background = job.colour;
    const label = document.createElement('span');
    label.id = 'legend-' + j;
    li.append(swatch, label);
    legend.appendChild(li);
  });
}

function stateText(s) {
  if (s.state === 'tool_change') return STATES.tool_change + ': fit ' + s.drill;
  if (s.state === 'alarm') return STATES.alarm + ': ' + s.message;
  if (s.state === 'paused') return STATES.paused + ' at hole ' + s.hole;
  if (s.state === 'ended' && s.message) return STATES.ended + ': ' + s.message;
  if ((s.state === 'ended' || s.state === 'cancelled') && s.status !== null)
    return STATES[s.state] + ' (exit status ' + s.status + ')';
  return STATES[s.state] || s.state;
}

function resumeText(r) {
  if (r === null) return 'none';
  if (r.refused) return r.refused;
  let t = r.job === null ? 'none for this board'
    : r.hole === 0 ? 'job ' + r.job + ', from its first hole' : 'job ' + r.job + ', from hole ' + r.hole;
  if (r.others > 0) t += ' (' + r.others + ' of other plans)';
  return t;
}

function logText(s) {
  if (s.log_missing) return s.log_missing;
  let t = s.log.lines + ' lines';
  if (s.log.cut_lines > 0) t += ', ' + s.log.cut_lines + ' cut off';
  if (s.log.refused) t += '; ' + s.log.refused;
  if (s.resume_write_failed) t += '; resume record not written at ' + s.resume_write_failed;
  return t;
}

function render(s) {
  const summary = byId('summary');
  summary.dataset.holes = s.holes;
  summary.dataset.bored = s.bored;
  summary.dataset.job = s.job;
  summary.dataset.state = s.state;
  summary.textContent = s.bored + ' of ' + s.holes + ' holes bored';
  byId('bar-fill').style.width = (s.holes > 0 ? (100 * s.bored) / s.holes : 0) + '%';
  const badge = byId('badge');
  badge.className = 'badge ' + s.state;
  badge.textContent = s.state.replace('_', ' ');
  show('state-text', stateText(s));
  show('drill', s.drill || '–');
  show('job', s.job > 0 ? s.job + ' of ' + s.jobs + ' (' + s.file + ')' : '–');
  show('hole', s.job === 0 ? '–' : s.hole === 0 ? 'none yet of ' + s.job_holes : s.hole + ' of ' + s.job_holes);
  show('left', duration(s.seconds_left));
  show('run', duration(s.seconds_run));
  show('resume', resumeText(s.resume));
  show('log', logText(s));
  if (!board) return;
  // Only the holes whose look changes are touched: a board of thousands of
  // holes stays quick on a phone.
  board.jobs.forEach((job, j) => {
    const bored = new Set(s.bored_holes[j] || []);
    holes[j].forEach((c, k) => {
      const look = (bored.has(k + 1) ? 'b' : '') + (j + 1 === s.job && k + 1 === s.hole ? 'c' : '');
      if (c.dataset.look === look) return;
      c.dataset.look = look;
      c.setAttribute('fill', look.includes('b') ? job.colour : '#fff');
      c.classList.toggle('current', look.includes('c'));
    });
    show('legend-' + j, job.drill + ': ' + bored.size + ' of ' + job.holes.length);
  });
}

fetch('/board').then((r) => r.json()).then((b) => {
  drawBoard(b);
  if (latest) render(latest);
});

// The browser opens a broken stream again by itself; one the server turned
// away (too many pages open) it gives up, so the page opens it again.
function follow() {
  const events = new EventSource('/events');
  events.onmessage = (e) => {
    latest = JSON.parse(e.data);
    render(latest);
  };
  events.onopen = () => show('link', 'live: follows the run log as it is written');
  events.onerror = () => {
    show('link', 'the server cannot be reached; trying again…');
    if (events.readyState === EventSource.CLOSED) setTimeout(follow, 5000);
  };
}
follow();
