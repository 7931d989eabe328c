// Loads the effects' module: the threaded one where the page may share memory between
// threads (served with the COOP and COEP headers), the single-threaded one otherwise.
// loadKestil() resolves to a new instance of the module and the number of threads a
// renderer should take; the script itself is fetched once.
'use strict';

(function () {
  const threaded = self.crossOriginIsolated === true && typeof SharedArrayBuffer === 'function';
  let script = null;

  function loadScript() {
    if (!script) {
      script = new Promise((resolve, reject) => {
        const element = document.createElement('script');
        element.src = threaded ? 'kestil_web_mt.js' : 'kestil_web.js';
        element.onload = resolve;
        element.onerror = () => reject(new Error(element.src + ' could not be loaded'));
        document.head.append(element);
      });
    }
    return script;
  }

  window.loadKestil = async function () {
    await loadScript();
    const module = await KestilModule();
    const threads = threaded && module.threadsAvailable() ? Math.max(1, Math.min(6, navigator.hardwareConcurrency || 1)) : 1;
    return { module, threads };
  };
})();
