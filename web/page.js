// The page: a picture or the webcam through one of the six effects, in the WebAssembly
// module (kestil_web.js). Everything the page says of an effect (names, labels, ranges,
// defaults, methods, meanings) comes from the module's tables.
'use strict';

(function () {
  const $ = (id) => document.getElementById(id);
  const view = $('view');
  const viewContext = view.getContext('2d', { willReadFrequently: true });
  // Frames of the webcam are read through a canvas of their own.
  const grab = document.createElement('canvas');
  const grabContext = grab.getContext('2d', { willReadFrequently: true });

  const state = {
    module: null,
    renderer: null,
    effects: [],
    limits: null,
    effect: null,
    bytes: [],
    width: 0,
    height: 0,
    fileName: 'picture.png',
    hasSource: false,
    stream: null,
    video: null,
    pending: false,
    lastMs: 0,
  };

  function say(text) { $('message').textContent = text; }
  function note(text) { $('note').textContent = text; }

  // ---- the effect's dialog, from its table ----

  function valueText(effect, index, value) {
    const p = effect.params[index];
    return value + ' (' + p.unit + ')';
  }

  function buildDialog() {
    const effect = state.effect;
    const form = $('params');
    form.replaceChildren();
    $('summary').textContent = effect.summary;
    effect.params.forEach((p, i) => {
      if (!p.slider) {
        // The method byte: one choice per method, as the dialog's buttons.
        const set = document.createElement('fieldset');
        const legend = document.createElement('legend');
        legend.textContent = p.label;
        set.append(legend);
        effect.methods.forEach((m) => {
          const id = 'method-' + m.value;
          const input = document.createElement('input');
          Object.assign(input, { type: 'radio', name: 'method', id, value: String(m.value) });
          input.dataset.byte = String(i);
          input.checked = state.bytes[i] === m.value;
          input.addEventListener('change', () => { if (input.checked) setByte(i, m.value); });
          const label = document.createElement('label');
          label.htmlFor = id;
          label.textContent = m.name;
          set.append(input, label, document.createElement('br'));
        });
        const meaning = document.createElement('p');
        meaning.className = 'meaning';
        meaning.textContent = p.meaning;
        set.append(meaning);
        form.append(set);
        return;
      }
      const row = document.createElement('div');
      row.className = 'param';
      const id = 'byte-' + i;
      const label = document.createElement('label');
      label.htmlFor = id;
      const name = document.createElement('span');
      name.textContent = p.label;
      const shown = document.createElement('output');
      shown.id = id + '-value';
      shown.htmlFor = id;
      shown.textContent = String(state.bytes[i]);
      label.append(name, shown);
      const input = document.createElement('input');
      Object.assign(input, { type: 'range', id, min: String(p.minimum), max: String(p.maximum), step: '1' });
      input.value = String(state.bytes[i]);
      input.dataset.byte = String(i);
      input.setAttribute('aria-valuetext', valueText(effect, i, state.bytes[i]));
      const meaning = document.createElement('p');
      meaning.className = 'meaning';
      meaning.id = id + '-meaning';
      meaning.textContent = p.meaning;
      input.setAttribute('aria-describedby', meaning.id);
      input.addEventListener('input', () => setByte(i, Number(input.value)));
      row.append(label, input, meaning);
      form.append(row);
    });
    $('hint').hidden = effect.centreXByte < 0;
  }

  function showByte(i) {
    const effect = state.effect;
    const input = $('byte-' + i);
    if (input) {
      input.value = String(state.bytes[i]);
      input.setAttribute('aria-valuetext', valueText(effect, i, state.bytes[i]));
      $('byte-' + i + '-value').textContent = String(state.bytes[i]);
    }
    document.querySelectorAll('input[name=method]').forEach((r) => { r.checked = Number(r.value) === state.bytes[i]; });
  }

  function setByte(i, value) {
    state.bytes[i] = value;
    showByte(i);
    showCommands();
    schedule();
  }

  function chooseEffect(index) {
    state.effect = state.effects[index];
    // What the dialog shows when the host holds no block.
    state.bytes = state.effect.params.map((p) => p.dialogDefault);
    buildDialog();
    showCommands();
    schedule();
  }

  // ---- what reproduces the frame elsewhere ----

  function baseName() {
    return state.fileName.replace(/\.[^.]*$/, '') || 'picture';
  }

  function outputName() {
    return baseName() + '-' + state.effect.name + '.png';
  }

  function quoted(name) {
    return /^[A-Za-z0-9._\/-]+$/.test(name) ? name : "'" + name.replace(/'/g, "'\\''") + "'";
  }

  // frei0r values: byte b is b / 255; the emboss method byte is a double in bands (0, 0.5, 1).
  function frei0rValue(i, b) {
    if (i === state.effect.methodByte)
      return b === 0 ? '0' : b === 1 ? '0.5' : '1';
    return (b / 255).toFixed(6).replace(/0+$/, '').replace(/\.$/, '');
  }

  function showCommands() {
    const e = state.effect;
    const list = state.bytes.join(',');
    const input = state.stream ? 'frame.png' : state.fileName;
    $('bytes').textContent = list;
    $('kestil-command').textContent =
      'kestil render ' + e.name + ' ' + quoted(input) + ' ' + quoted(outputName()) + ' --params ' + list;
    $('ffmpeg-command').textContent = 'ffmpeg -i in.mp4 -vf "frei0r=kestil_' + e.name + ':' +
      state.bytes.map((b, i) => frei0rValue(i, b)).join('|') + '" out.mp4';
  }

  // ---- rendering ----

  function heap() { return state.module.HEAPU8; }

  function schedule() {
    if (state.pending || !state.hasSource || state.stream)
      return;
    state.pending = true;
    requestAnimationFrame(() => { state.pending = false; renderNow(); });
  }

  function renderNow() {
    const r = state.renderer;
    const started = performance.now();
    try {
      r.render(state.effect.index, state.bytes);
    } catch (e) {
      moduleLost(e);
      return;
    }
    state.lastMs = performance.now() - started;
    const bytes = state.width * state.height * 4;
    const pixels = new Uint8ClampedArray(heap().buffer, r.target(), bytes);
    viewContext.putImageData(new ImageData(new Uint8ClampedArray(pixels), state.width, state.height), 0, 0);
    $('status').textContent = state.width + ' × ' + state.height + ', ' + state.effect.name + ' in ' +
      state.lastMs.toFixed(1) + ' ms (' + r.threads() + (r.threads() === 1 ? ' thread)' : ' threads)');
  }

  // Room for a picture of this size in the module, or a message saying why there is none.
  function makeRoom(width, height, what) {
    const lim = state.limits;
    if (width > lim.maxSide || height > lim.maxSide || width * height > lim.maxPixels) {
      say(what + ': ' + width + ' × ' + height + ' pixels is larger than the effects take (' + lim.maxSide +
          ' on a side, ' + lim.maxPixels + ' pixels in all).');
      return false;
    }
    let ok = false;
    try {
      ok = state.renderer.resize(width, height);
    } catch (e) {
      moduleLost(e, what);
      return false;
    }
    if (!ok) {
      say(what + ': not enough memory in this browser for a picture of ' + width + ' × ' + height + ' pixels.');
      return false;
    }
    return true;
  }

  // The RGBA bytes of a drawable (a picture or a video frame) at its own size into the module.
  function takePixels(drawable, width, height, context, canvas) {
    canvas.width = width;
    canvas.height = height;
    context.clearRect(0, 0, width, height);
    context.drawImage(drawable, 0, 0);
    const data = context.getImageData(0, 0, width, height, { colorSpace: 'srgb' }).data;
    heap().set(data, state.renderer.source());
    return data;
  }

  // The module stopped (it ran out of memory while working on a frame: WebAssembly cannot
  // go on after that): the picture is let go and a new instance of the module takes over.
  function moduleLost(error, what) {
    const size = state.width && state.height ? ' of ' + state.width + ' × ' + state.height + ' pixels' : '';
    stopCamera();
    forgetSource();
    say((what || state.fileName) + ': not enough memory in this browser to work on a picture' + size +
        ' (' + (error && error.message || error) + '). Try a smaller one.');
    state.renderer = null;
    startModule();
  }

  function forgetSource() {
    state.hasSource = false;
    state.width = state.height = 0;
    view.width = view.height = 0;
    $('download').disabled = true;
  }

  function anyTransparent(data) {
    for (let i = 3; i < data.length; i += 4)
      if (data[i] !== 255)
        return true;
    return false;
  }

  async function openFile(file) {
    if (!state.renderer) {
      say('The effects are still loading; try again in a moment.');
      return;
    }
    say('');
    note('');
    stopCamera();
    let bitmap;
    try {
      // The file's own pixels: no colour conversion, no premultiplied alpha.
      bitmap = await createImageBitmap(file, { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
    } catch (e) {
      say(file.name + ': not a picture this browser can read.');
      return;
    }
    try {
      const width = bitmap.width, height = bitmap.height;
      if (!makeRoom(width, height, file.name)) {
        if (!state.renderer || !state.renderer.width())
          forgetSource();
        return;
      }
      let data;
      try {
        data = takePixels(bitmap, width, height, grabContext, grab);
      } catch (e) {
        if (state.renderer)
          state.renderer.resize(0, 0);
        forgetSource();
        say(file.name + ': not enough memory in this browser for a picture of ' + width + ' × ' + height + ' pixels.');
        return;
      }
      state.width = width;
      state.height = height;
      state.fileName = file.name;
      state.hasSource = true;
      view.width = width;
      view.height = height;
      if (anyTransparent(data))
        note('This picture has transparent pixels. The browser keeps a canvas premultiplied by alpha, so where a ' +
             'pixel is not opaque its colours may differ from kestil render by rounding; opaque pixels are exact.');
      $('download').disabled = false;
      showCommands();
      renderNow();
    } finally {
      bitmap.close();
    }
  }

  // ---- placing the lens's centre ----

  function placeCentre(event) {
    const e = state.effect;
    if (e.centreXByte < 0 || !state.width)
      return;
    // The picture's pixel under the pointer, inside the canvas's border.
    const box = view.getBoundingClientRect();
    const x = (event.clientX - box.left - view.clientLeft) * state.width / view.clientWidth;
    const y = (event.clientY - box.top - view.clientTop) * state.height / view.clientHeight;
    const column = Math.min(state.width - 1, Math.max(0, Math.floor(x)));
    const row = Math.min(state.height - 1, Math.max(0, Math.floor(y)));
    const bx = state.module.centreXByte(e.index, state.bytes, state.width, state.height, column);
    const by = state.module.centreYByte(e.index, state.bytes, state.width, state.height, row);
    state.bytes[e.centreXByte] = bx;
    state.bytes[e.centreYByte] = by;
    showByte(e.centreXByte);
    showByte(e.centreYByte);
    showCommands();
    schedule();
  }

  view.addEventListener('pointerdown', (event) => {
    view.setPointerCapture(event.pointerId);
    placeCentre(event);
  });
  view.addEventListener('pointermove', (event) => { if (event.buttons & 1) placeCentre(event); });

  // ---- the webcam ----

  async function startCamera() {
    say('');
    note('');
    if (!navigator.mediaDevices || !navigator.mediaDevices.getUserMedia) {
      say('Webcam: this browser gives no camera to this page (it needs a secure origin such as localhost).');
      return;
    }
    let stream;
    try {
      stream = await navigator.mediaDevices.getUserMedia({ video: { width: { ideal: 1280 }, height: { ideal: 720 } }, audio: false });
    } catch (e) {
      say('Webcam: ' + (e && e.name === 'NotAllowedError' ? 'the camera was refused.' :
                        e && e.name === 'NotFoundError' ? 'no camera was found.' :
                        'the camera could not be opened (' + (e && e.name || e) + ').'));
      return;
    }
    const video = document.createElement('video');
    video.muted = true;
    video.playsInline = true;
    video.srcObject = stream;
    try {
      await video.play();
    } catch (e) {
      stream.getTracks().forEach((t) => t.stop());
      say('Webcam: the camera could not be played (' + (e && e.name || e) + ').');
      return;
    }
    state.stream = stream;
    state.video = video;
    state.fileName = 'frame.png';
    $('camera').textContent = 'Stop the webcam';
    $('still').hidden = false;
    $('download').disabled = false;
    showCommands();
    cameraFrame();
  }

  function cameraFrame() {
    if (!state.stream)
      return;
    const video = state.video;
    const width = video.videoWidth, height = video.videoHeight;
    // A new frame of the camera, once per frame it gives.
    if (width && height && video.readyState >= 2 && video.currentTime !== state.frameTime) {
      state.frameTime = video.currentTime;
      if (width !== state.width || height !== state.height) {
        if (!makeRoom(width, height, 'Webcam')) {
          stopCamera();
          return;
        }
        state.width = width;
        state.height = height;
        view.width = width;
        view.height = height;
      }
      takePixels(video, width, height, grabContext, grab);
      state.hasSource = true;
      renderNow();
      state.frames = (state.frames || 0) + 1;
    }
    requestAnimationFrame(cameraFrame);
  }

  function stopCamera() {
    if (!state.stream)
      return;
    state.stream.getTracks().forEach((t) => t.stop());
    state.stream = null;
    state.video = null;
    $('camera').textContent = 'Use the webcam';
    $('still').hidden = true;
  }

  // ---- downloading ----

  function download() {
    if (!state.hasSource)
      return;
    view.toBlob((blob) => {
      if (!blob) {
        say('The picture could not be made into a PNG (not enough memory?).');
        return;
      }
      const url = URL.createObjectURL(blob);
      const a = document.createElement('a');
      a.href = url;
      a.download = outputName();
      document.body.append(a);
      a.click();
      a.remove();
      setTimeout(() => URL.revokeObjectURL(url), 10000);
    }, 'image/png');
  }

  // ---- checks the page makes of itself (and the browser test uses) ----

  // The fast path against the effect's own function on the current source: true when equal.
  function selfTest() {
    const r = state.renderer;
    const bytes = state.width * state.height * 4;
    r.render(state.effect.index, state.bytes);
    const fast = heap().slice(r.target(), r.target() + bytes);
    r.renderPlain(state.effect.index, state.bytes);
    const plain = heap().subarray(r.target(), r.target() + bytes);
    let same = fast.length === plain.length;
    for (let i = 0; same && i < fast.length; ++i)
      same = fast[i] === plain[i];
    r.render(state.effect.index, state.bytes);
    return same;
  }

  function base64(bytes) {
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000)
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(text);
  }

  // The current source and result as base64 RGBA, top row first.
  function frames() {
    const r = state.renderer;
    const bytes = state.width * state.height * 4;
    return {
      width: state.width,
      height: state.height,
      bytes: state.bytes.slice(),
      source: base64(heap().subarray(r.source(), r.source() + bytes)),
      result: base64(heap().subarray(r.target(), r.target() + bytes)),
    };
  }

  // ---- wiring ----

  $('file').addEventListener('change', () => {
    const file = $('file').files[0];
    if (file)
      openFile(file);
    $('file').value = '';
  });
  const drop = $('drop');
  drop.addEventListener('dragover', (e) => { e.preventDefault(); drop.classList.add('over'); });
  drop.addEventListener('dragleave', () => drop.classList.remove('over'));
  drop.addEventListener('drop', (e) => {
    e.preventDefault();
    drop.classList.remove('over');
    const file = e.dataTransfer.files[0];
    if (file)
      openFile(file);
  });
  $('camera').addEventListener('click', () => { if (state.stream) stopCamera(); else startCamera(); });
  $('still').addEventListener('click', () => { stopCamera(); showCommands(); });
  $('effect').addEventListener('change', () => chooseEffect(Number($('effect').value)));
  $('reset').addEventListener('click', () => chooseEffect(state.effect.index));
  $('download').addEventListener('click', download);
  $('params').addEventListener('submit', (e) => e.preventDefault());

  function startModule() {
    return loadKestil().then(({ module, threads }) => {
      state.module = module;
      state.renderer = new module.Renderer(threads);
      return module;
    });
  }

  startModule().then((module) => {
    state.effects = module.effects();
    state.limits = module.limits();
    const select = $('effect');
    state.effects.forEach((e) => {
      const option = document.createElement('option');
      option.value = String(e.index);
      option.textContent = e.displayName + ' (' + e.name + ')';
      select.append(option);
    });
    chooseEffect(0);
    window.kestilPage = { selfTest, frames, state, ready: true };
    document.body.dataset.ready = 'true';
  }, (e) => {
    say('The effects could not be loaded in this browser (' + e + ').');
  });
})();
