"""The web page in headless Chromium, against kestil render.

Serves the built page from 127.0.0.1, feeds it pictures through its file input, moves sliders
with the keyboard, clicks on the picture to place a lens's centre, downloads the result and
compares its pixels with kestil render of the same picture with the bytes the page shows; the
same for the webcam (Chromium's fake camera) and for files that are no picture or too large.
Missing Chromium, chromedriver or selenium fails the test.
"""
import argparse
import base64
import importlib.machinery
import importlib.util
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zlib

ARGS = None


# ---- PNG files, written and read here so that nothing but kestil and the browser decodes ----

def write_png(path, width, height, rgba, alpha):
    """rgba: bytes of width × height × 4, top row first; alpha False writes RGB."""
    channels = 4 if alpha else 3
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        row = rgba[y * width * 4:(y + 1) * width * 4]
        if alpha:
            rows += row
        else:
            for x in range(width):
                rows += row[4 * x:4 * x + 3]

    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)

    header = struct.pack('>IIBBBBB', width, height, 8, 6 if alpha else 2, 0, 0, 0)
    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header) + chunk(b'IDAT', zlib.compress(bytes(rows))) +
                chunk(b'IEND', b''))


def read_png(path):
    """(width, height, RGBA bytes) of an 8-bit RGB or RGBA PNG without interlace."""
    with open(path, 'rb') as f:
        data = f.read()
    assert data[:8] == b'\x89PNG\r\n\x1a\n', path + ': not a PNG'
    pos, idat, header = 8, b'', None
    while pos < len(data):
        length, kind = struct.unpack('>I4s', data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b'IHDR':
            header = struct.unpack('>IIBBBBB', body)
        elif kind == b'IDAT':
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    assert depth == 8 and colour in (2, 6) and interlace == 0, '%s: PNG of depth %d, colour type %d' % (path, depth, colour)
    bpp = 4 if colour == 6 else 3
    raw = zlib.decompress(idat)
    stride = width * bpp
    out = bytearray()
    previous = bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        row = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = row[i - bpp] if i >= bpp else 0
            b = previous[i]
            c = previous[i - bpp] if i >= bpp else 0
            if kind == 1:
                row[i] = (row[i] + a) & 255
            elif kind == 2:
                row[i] = (row[i] + b) & 255
            elif kind == 3:
                row[i] = (row[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                row[i] = (row[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        previous = row
        if bpp == 4:
            out += row
        else:
            for x in range(width):
                out += row[3 * x:3 * x + 3] + b'\xff'
    return width, height, bytes(out)


def picture(width, height, seed, alpha=False):
    """A picture with detail everywhere (a lens that moves a pixel shows it), opaque unless alpha."""
    out = bytearray()
    state = seed * 2654435761 & 0xffffffff
    for y in range(height):
        for x in range(width):
            state = (state * 1103515245 + 12345) & 0x7fffffff
            noise = state >> 16
            a = 255
            if alpha:
                a = (0, 128, 255, 255)[(x // 3 + y // 2) % 4]
            out += bytes(((x * 7 + noise) & 255, (y * 5 + (noise >> 3)) & 255, (x * y + noise * 3) & 255, a))
    return bytes(out)


def kestil_render(name, source_png, out_png, bytes_text):
    subprocess.run([ARGS.kestil, 'render', name, source_png, out_png, '--params', bytes_text, '--quiet'],
                   check=True, capture_output=True, text=True)
    return read_png(out_png)


def first_difference(a, b, width):
    for i in range(0, min(len(a), len(b)), 4):
        if a[i:i + 4] != b[i:i + 4]:
            return 'first differing pixel (%d, %d): page %s, kestil %s' % ((i // 4) % width, (i // 4) // width,
                                                                          tuple(a[i:i + 4]), tuple(b[i:i + 4]))
    return 'lengths %d and %d' % (len(a), len(b))


def centre_byte_for(size, at, down):
    """The byte whose centre lies nearest column (or row from the top) `at`: 0 .. 255 across."""
    best, best_d = 0, None
    for b in range(256):
        if down:
            frame_row = (2 * size * (255 - b) + 255) // 510
            centre = size - 1 - frame_row
        else:
            centre = (2 * size * b + 255) // 510
        d = abs(centre - at)
        if best_d is None or d < best_d:
            best, best_d = b, d
    return best


class Page(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        from selenium import webdriver
        if not os.path.isfile(os.path.join(ARGS.page, 'kestil_web.js')):
            raise RuntimeError(ARGS.page + ': the built page (kestil_web.js) is missing')
        loader = importlib.machinery.SourceFileLoader('serve_web', ARGS.serve)
        found = importlib.util.spec_from_loader('serve_web', loader)
        serve_web = importlib.util.module_from_spec(found)
        loader.exec_module(serve_web)
        # The page as any static server gives it (one thread), and with the headers that
        # let it run on several.
        cls.server = serve_web.serve(ARGS.page, 0, False)
        cls.threaded_server = serve_web.serve(ARGS.page, 0, True)
        for server in (cls.server, cls.threaded_server):
            threading.Thread(target=server.serve_forever, daemon=True).start()
        cls.url = 'http://127.0.0.1:%d/' % cls.server.server_address[1]
        cls.threaded_url = 'http://127.0.0.1:%d/' % cls.threaded_server.server_address[1]

        cls.work = ARGS.work
        shutil.rmtree(cls.work, ignore_errors=True)
        cls.downloads = os.path.join(cls.work, 'downloads')
        os.makedirs(cls.downloads)
        options = webdriver.ChromeOptions()
        for a in ('--headless=new', '--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage',
                  '--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream',
                  '--window-size=1280,1000', '--force-device-scale-factor=1'):
            options.add_argument(a)
        options.add_experimental_option('prefs', {'download.default_directory': cls.downloads,
                                                  'download.prompt_for_download': False})
        options.set_capability('goog:loggingPrefs', {'browser': 'ALL'})
        cls.scratch = os.path.join(cls.work, 'chromium')
        os.makedirs(cls.scratch)
        cls.driver = serve_web.chromium(options, cls.scratch)
        cls.driver.execute_cdp_cmd('Browser.setDownloadBehavior', {'behavior': 'allow', 'downloadPath': cls.downloads})
        cls.load(cls.url)
        cls.effects = cls.driver.execute_script('return window.kestilPage.state.effects')

    @classmethod
    def load(cls, url):
        cls.driver.get(url + 'index.html')
        cls.wait_for(lambda: cls.driver.execute_script('return document.body.dataset.ready === "true"'), 'the page to load')

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.server.shutdown()
        cls.threaded_server.shutdown()
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def setUp(self):
        if not self.driver.current_url.startswith(self.url):
            self.load(self.url)

    @classmethod
    def wait_for(cls, condition, what, seconds=15):
        end = time.time() + seconds
        while time.time() < end:
            value = condition()
            if value:
                return value
            time.sleep(0.05)
        raise AssertionError('timed out waiting for ' + what)

    # ---- driving the page as a user does ----

    def by_id(self, name):
        return self.driver.find_element('id', name)

    def open_picture(self, path):
        self.by_id('file').send_keys(os.path.abspath(path))

    def choose_effect(self, name):
        from selenium.webdriver.support.ui import Select
        index = [e['name'] for e in self.effects].index(name)
        Select(self.by_id('effect')).select_by_value(str(index))
        return self.effects[index]

    def press(self, byte, *keys):
        slider = self.by_id('byte-%d' % byte)
        slider.send_keys(*keys)

    def click_picture(self, column, row, drag_from=None):
        """A real pointer click (or drag from drag_from) on the picture's pixel (column, row)."""
        from selenium.webdriver.common.actions.action_builder import ActionBuilder
        box = self.driver.execute_script(
            'const v = document.getElementById("view"); v.scrollIntoView({block: "center"});'
            'const r = v.getBoundingClientRect();'
            'return [r.left + v.clientLeft, r.top + v.clientTop, v.clientWidth / v.width, v.clientHeight / v.height];')
        left, top, sx, sy = box

        def at(c, r):
            return int(left + (c + 0.5) * sx), int(top + (r + 0.5) * sy)

        actions = ActionBuilder(self.driver)
        start = at(*(drag_from or (column, row)))
        actions.pointer_action.move_to_location(*start)
        actions.pointer_action.pointer_down()
        if drag_from:
            actions.pointer_action.move_to_location(*at((drag_from[0] + column) // 2, (drag_from[1] + row) // 2))
            actions.pointer_action.move_to_location(*at(column, row))
        actions.pointer_action.pointer_up()
        actions.perform()

    def page_bytes(self):
        return self.by_id('bytes').text

    def download(self, expected_name):
        path = os.path.join(self.downloads, expected_name)
        if os.path.exists(path):
            os.remove(path)
        self.by_id('download').click()
        self.wait_for(lambda: os.path.exists(path) and os.path.getsize(path) > 0, 'the download of ' + expected_name)
        time.sleep(0.05)
        return path

    def wait_rendered(self):
        # Rendering happens at the next animation frame after a change.
        self.driver.execute_script('return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)))')

    def message(self):
        return self.by_id('message').text

    # ---- the tests ----

    def test_pictures_download_as_kestil_renders_them(self):
        sizes = [(64, 48), (37, 23), (101, 1), (1, 1), (160, 121)]
        case = 0
        for effect in self.effects:
            for width, height in sizes[case % 2:case % 2 + 3]:
                case += 1
                with self.subTest(effect=effect['name'], size='%dx%d' % (width, height)):
                    self.picture_case(effect, width, height, case)

    def test_threaded_page_downloads_as_kestil_renders(self):
        self.load(self.threaded_url)
        self.assertTrue(self.driver.execute_script('return self.crossOriginIsolated'))
        self.assertGreater(self.driver.execute_script('return window.kestilPage.state.renderer.threads()'), 1)
        for case, effect in enumerate(self.effects):
            with self.subTest(effect=effect['name']):
                self.picture_case(effect, 211, 117, 40 + case, 'mt-')

    def test_large_frames_through_the_fast_path_equal_the_effects_own(self):
        # 1280 x 720: many bands of a map's steps, on one thread and on several.
        width, height = 1280, 720
        source = os.path.join(self.work, 'large.png')
        write_png(source, width, height, picture(width, height, 7), False)
        for url in (self.url, self.threaded_url):
            self.load(url)
            self.open_picture(source)
            self.wait_for(lambda: self.driver.execute_script(
                'return window.kestilPage.state.width === %d' % width), 'the picture to open')
            for effect in self.effects:
                with self.subTest(effect=effect['name'], threads=url == self.threaded_url):
                    self.choose_effect(effect['name'])
                    self.wait_rendered()
                    self.assertEqual(self.message(), '')
                    self.assertTrue(self.driver.execute_script('return window.kestilPage.selfTest()'),
                                    'the fast path differs from the effect at %dx%d' % (width, height))

    def picture_case(self, effect, width, height, case, prefix=''):
        from selenium.webdriver.common.keys import Keys
        name = '%spic-%s-%dx%d.png' % (prefix, effect['name'], width, height)
        source = os.path.join(self.work, name)
        write_png(source, width, height, picture(width, height, case), False)
        self.choose_effect(effect['name'])
        self.open_picture(source)
        self.wait_for(lambda: self.driver.execute_script(
            'return window.kestilPage.state.width === %d && window.kestilPage.state.fileName === "%s"'
            % (width, name)), 'the picture to open')
        self.assertEqual(self.message(), '')
        # Sliders from the keyboard: a few steps on some, an end on another.
        sliders = [i for i, p in enumerate(effect['params']) if p['slider']]
        self.press(sliders[-1], Keys.ARROW_RIGHT * (3 + case % 5))
        self.press(sliders[-2], Keys.ARROW_LEFT * (2 + case % 7))
        if effect['centreXByte'] >= 0:
            self.press(2, Keys.ARROW_RIGHT * 20)  # a larger lens than the default
            column, row = (width * 2) // 3, height // 4
            self.click_picture(column, row, drag_from=(0, height - 1) if case % 2 else None)
            shown = [int(b) for b in self.page_bytes().split(',')]
            self.assertEqual(shown[effect['centreXByte']], centre_byte_for(width, column, False))
            self.assertEqual(shown[effect['centreYByte']], centre_byte_for(height, row, True))
        else:
            method = effect['methods'][case % len(effect['methods'])]
            self.by_id('method-%d' % method['value']).click()
            self.assertEqual(int(self.page_bytes().split(',')[effect['methodByte']]), method['value'])
        self.wait_rendered()
        bytes_text = self.page_bytes()
        self.assertIn('kestil render %s %s' % (effect['name'], name), self.by_id('kestil-command').text)
        self.assertIn('--params ' + bytes_text, self.by_id('kestil-command').text)
        got = read_png(self.download(name[:-4] + '-' + effect['name'] + '.png'))
        want = kestil_render(effect['name'], source, os.path.join(self.work, 'want-' + name), bytes_text)
        self.assertEqual(got[:2], want[:2])
        self.assertTrue(got[2] == want[2], '%s %s: %s' % (effect['name'], bytes_text,
                                                         first_difference(got[2], want[2], width)))

    def test_transparent_pixels_keep_their_alpha_and_opaque_ones_are_exact(self):
        width, height = 40, 30
        source = os.path.join(self.work, 'alpha.png')
        write_png(source, width, height, picture(width, height, 99, alpha=True), True)
        effect = self.choose_effect('hovane')
        self.open_picture(source)
        self.wait_for(lambda: 'transparent' in self.by_id('note').text, 'the note on transparent pixels')
        self.click_picture(10, 20)
        self.wait_rendered()
        got = read_png(self.download('alpha-hovane.png'))[2]
        want = kestil_render(effect['name'], source, os.path.join(self.work, 'want-alpha.png'), self.page_bytes())[2]
        for i in range(0, len(want), 4):
            self.assertEqual(got[i + 3], want[i + 3])
            if want[i + 3] == 255:
                self.assertEqual(got[i:i + 4], want[i:i + 4], 'opaque pixel %d' % (i // 4))

    def test_webcam_frames_go_through_the_lens_as_kestil_renders_them(self):
        self.choose_effect('bodrin')
        self.by_id('camera').click()
        self.wait_for(lambda: self.driver.execute_script('return (window.kestilPage.state.frames || 0) >= 3'),
                      'frames from the fake camera')
        self.assertEqual(self.message(), '')
        self.assertTrue(self.driver.execute_script('return window.kestilPage.selfTest()'),
                        'the fast path differs from the effect on a camera frame')
        frame = self.driver.execute_script('return window.kestilPage.frames()')
        width, height = frame['width'], frame['height']
        source = os.path.join(self.work, 'camera.png')
        pixels = base64.b64decode(frame['source'])
        self.assertTrue(all(pixels[i] == 255 for i in range(3, len(pixels), 4)), 'a camera frame is opaque')
        write_png(source, width, height, pixels, False)
        want = kestil_render('bodrin', source, os.path.join(self.work, 'want-camera.png'),
                             ','.join(str(b) for b in frame['bytes']))
        self.assertTrue(base64.b64decode(frame['result']) == want[2],
                        first_difference(base64.b64decode(frame['result']), want[2], width))
        self.by_id('still').click()
        self.assertEqual(self.by_id('camera').text, 'Use the webcam')

    def test_bad_files_get_one_message_and_the_page_keeps_working(self):
        text = os.path.join(self.work, 'notes.png')
        with open(text, 'w') as f:
            f.write('not a picture at all\n')
        wide = os.path.join(self.work, 'wide.png')
        write_png(wide, 16385, 1, bytes(16385 * 4), False)
        good = os.path.join(self.work, 'good.png')
        write_png(good, 30, 20, picture(30, 20, 5), False)
        self.choose_effect('vantrel')
        self.open_picture(good)
        self.wait_for(lambda: self.driver.execute_script('return window.kestilPage.state.fileName === "good.png"'),
                      'the good picture')
        for path, words in ((text, 'notes.png: not a picture'), (wide, 'wide.png: 16385 × 1 pixels is larger')):
            with self.subTest(path=os.path.basename(path)):
                self.open_picture(path)
                self.wait_for(lambda: self.message() != '', 'a message')
                self.assertIn(words, self.message())
                # The picture before it is still there and renders.
                self.assertEqual(self.driver.execute_script('return window.kestilPage.state.fileName'), 'good.png')
                self.assertTrue(self.driver.execute_script('return window.kestilPage.selfTest()'))
        self.open_picture(good)
        self.wait_for(lambda: self.message() == '', 'the message to clear')
        # The module running out of memory on a frame (WebAssembly stops then): one message,
        # and a new module takes the next picture.
        self.driver.execute_script(
            'window.kestilPage.state.renderer.render = () => { throw new WebAssembly.RuntimeError("Aborted(OOM)"); };')
        from selenium.webdriver.common.keys import Keys
        self.press(2, Keys.ARROW_RIGHT)
        self.wait_for(lambda: 'not enough memory' in self.message(), 'the out-of-memory message')
        self.assertIn('good.png', self.message())
        self.wait_for(lambda: self.driver.execute_script('return window.kestilPage.state.renderer !== null'),
                      'a new module')
        self.open_picture(good)
        self.wait_for(lambda: self.message() == '', 'the message to clear')
        self.assertTrue(self.driver.execute_script('return window.kestilPage.selfTest()'))

    def test_nothing_but_the_page_itself_was_fetched(self):
        entries = self.driver.execute_script(
            'return performance.getEntriesByType("resource").map((e) => e.name)')
        for name in entries:
            self.assertTrue(name.startswith(self.url) or name.startswith('blob:') or name.startswith('data:'), name)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument('--page', required=True)
    parser.add_argument('--kestil', required=True)
    parser.add_argument('--serve', required=True)
    parser.add_argument('--work', default=None)
    ARGS, rest = parser.parse_known_args()
    if ARGS.work is None:
        ARGS.work = tempfile.mkdtemp(prefix='kestil-page-')
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == '__main__':
    main()
