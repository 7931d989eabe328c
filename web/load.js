// Loads the effects' module: the threaded one where the page may share memory between
// threads (served with the COOP and COEP headers), the single-threaded one otherwise.
// loadKestil() resolves to the module and the number of threads a renderer should take.
'use strict';

window.loadKestil = function () {
  const threaded = self.crossOriginIsolated === true && typeof SharedArrayBuffer === 'function';
  return new Promise((resolve, reject) => {
    const script = document.createElement('script');
    script.src = threaded ? 'kestil_web_mt.js' : 'kestil_web.js';
    script.onload = () => {
      KestilModule().then((module) => {
        const threads = threaded && module.threadsAvailable() ? Math.max(1, Math.min(6, navigator.hardwareConcurrency || 1)) : 1;
        resolve({ module, threads });
      }, reject);
    };
    script.onerror = () => reject(new Error(script.src + ' could not be loaded'));
    document.head.append(script);
  });
};
