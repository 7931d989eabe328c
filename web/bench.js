// ms per 1080p frame for each effect, and its ratio to a plain copy of the frame.
'use strict';

(function () {
  const width = 1920, height = 1080;
  const $ = (id) => document.getElementById(id);

  // The median of `runs` timings of body(), after one call that is not counted.
  function timed(body, runs) {
    body();
    const times = [];
    for (let i = 0; i < runs; ++i) {
      const t = performance.now();
      body();
      times.push(performance.now() - t);
    }
    times.sort((a, b) => a - b);
    return times[Math.floor(times.length / 2)];
  }

  function row(cells) {
    const tr = document.createElement('tr');
    cells.forEach((c) => { const td = document.createElement('td'); td.textContent = c; tr.append(td); });
    $('results').tBodies[0].append(tr);
  }

  async function run(module) {
    $('run').disabled = true;
    $('results').tBodies[0].replaceChildren();
    const threads = self.crossOriginIsolated && module.threadsAvailable ? Math.min(8, navigator.hardwareConcurrency || 1) : 1;
    const r = new module.Renderer(threads);
    r.resize(width, height);
    // A frame with detail everywhere.
    const source = module.HEAPU8.subarray(r.source(), r.source() + width * height * 4);
    let seed = 12345;
    for (let i = 0; i < source.length; ++i) {
      seed = (seed * 1103515245 + 12345) >>> 0;
      source[i] = (i & 3) === 3 ? 255 : seed >>> 24;
    }
    const runs = 15;
    const results = { width, height, threads: r.threads(), effects: {} };
    results.copy = timed(() => r.copy(), runs);
    row(['copy', results.copy.toFixed(2), '1', '']);
    for (const e of module.effects()) {
      const bytes = e.params.map((p) => p.dialogDefault);
      $('state').textContent = e.name + '…';
      await new Promise((done) => setTimeout(done, 0));
      const r2 = new module.Renderer(threads);  // a cache of its own: the first frame builds the map
      r2.resize(width, height);
      module.HEAPU8.copyWithin(r2.source(), r.source(), r.source() + width * height * 4);
      const t = performance.now();
      r2.render(e.index, bytes);
      const first = performance.now() - t;
      const ms = timed(() => r2.render(e.index, bytes), runs);
      r2.delete();
      results.effects[e.name] = { ms, ratio: ms / results.copy, first };
      row([e.name, ms.toFixed(2), (ms / results.copy).toFixed(2), first.toFixed(1)]);
    }
    r.delete();
    $('state').textContent = 'done, ' + results.threads + (results.threads === 1 ? ' thread' : ' threads');
    document.body.dataset.results = JSON.stringify(results);
    $('run').disabled = false;
  }

  KestilModule().then((module) => {
    $('run').addEventListener('click', () => run(module));
    if (location.hash === '#run')
      run(module);
  });
})();
