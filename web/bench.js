// ms per 1080p frame for each effect, and its ratio to a plain copy of the frame.
'use strict';

(function () {
  const width = 1920, height = 1080;
  const $ = (id) => document.getElementById(id);

  const median = (list) => list.slice().sort((a, b) => a - b)[Math.floor(list.length / 2)];

  // body() and the copy in turns, `runs` times each after one call of each that is not
  // counted: the medians of both and of their ratios (a machine whose speed changes from one
  // moment to the next changes both alike).
  function timedAgainstCopy(body, copy, runs) {
    body();
    copy();
    const times = [], copies = [], ratios = [];
    for (let i = 0; i < runs; ++i) {
      let t = performance.now();
      copy();
      const c = performance.now() - t;
      t = performance.now();
      body();
      const b = performance.now() - t;
      times.push(b);
      copies.push(c);
      ratios.push(b / Math.max(c, 0.001));
    }
    return { ms: median(times), copy: median(copies), ratio: median(ratios) };
  }

  function row(cells) {
    const tr = document.createElement('tr');
    cells.forEach((c) => { const td = document.createElement('td'); td.textContent = c; tr.append(td); });
    $('results').tBodies[0].append(tr);
  }

  async function run(module, threads) {
    $('run').disabled = true;
    $('results').tBodies[0].replaceChildren();
    const r = new module.Renderer(threads);
    r.resize(width, height);
    // A frame with detail everywhere.
    const source = module.HEAPU8.subarray(r.source(), r.source() + width * height * 4);
    let seed = 12345;
    for (let i = 0; i < source.length; ++i) {
      seed = (seed * 1103515245 + 12345) >>> 0;
      source[i] = (i & 3) === 3 ? 255 : seed >>> 24;
    }
    const runs = 31;
    const results = { width, height, threads: r.threads(), effects: {} };
    const copy = () => r.copy();
    results.copy = timedAgainstCopy(copy, copy, runs).ms;
    row(['copy', results.copy.toFixed(2), '1', '']);
    for (const e of module.effects()) {
      const bytes = e.params.map((p) => p.dialogDefault);
      $('state').textContent = e.name + '…';
      await new Promise((done) => setTimeout(done, 0));
      r.forgetMaps();  // the first frame builds the map
      const t = performance.now();
      r.render(e.index, bytes);
      const first = performance.now() - t;
      const t2 = timedAgainstCopy(() => r.render(e.index, bytes), copy, runs);
      results.effects[e.name] = { ms: t2.ms, ratio: t2.ratio, copy: t2.copy, first };
      row([e.name, t2.ms.toFixed(2), t2.ratio.toFixed(2), first.toFixed(1)]);
    }
    r.delete();
    $('state').textContent = 'done, ' + results.threads + (results.threads === 1 ? ' thread' : ' threads');
    document.body.dataset.results = JSON.stringify(results);
    $('run').disabled = false;
  }

  loadKestil().then(({ module, threads }) => {
    // #threads=N asks for N threads (1 for one), where the module has them.
    const asked = /threads=(\d+)/.exec(location.hash);
    if (asked)
      threads = module.threadsAvailable() ? Math.max(1, Number(asked[1])) : 1;
    $('run').addEventListener('click', () => run(module, threads));
    if (location.hash.startsWith('#run'))
      run(module, threads);
  });
})();
