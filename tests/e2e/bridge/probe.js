// The test driver of the bridge tests: every frame of every page of the variant runs it, in the
// page's own script world, after the shell's page scripts. It reports to the demo service, whose
// log has one line per request: "GET /__probe/<name>?<JSON, percent-encoded>".
(function () {
  'use strict';
  // Once per window: a document rewritten by document.open() runs the page scripts again.
  if (window.__probeStarted) return;
  window.__probeStarted = true;
  var SERVICE = 'https://127.0.0.1:47421';
  var LOCAL_PAGE = 'transom://localhost/bridge-test';
  var SLOW = 'http://127.0.0.1:47429/redirect';  // sent on to /slow
  var FLOOD = 300;
  var bridge = window.__TRANSOM__;
  var top = window.top === window;

  function report(name, value) {
    return fetch(SERVICE + '/__probe/' + name + '?' + encodeURIComponent(JSON.stringify(value)), { mode: 'no-cors' })
      .catch(function () {});
  }
  function settle(promise) {
    return promise.then(function (value) { return { ok: value }; }, function (error) { return { error: error }; });
  }
  function calls(list) {
    return Promise.all(list.map(function (c) { return settle(bridge.invoke(c[0], c[1])); }));
  }
  function ready(fn) {
    if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', fn); else fn();
  }

  // The remote page of the window: everything is refused but the channel fetch, and alert and
  // confirm show nothing. Then on to the local page.
  if (location.href === SERVICE + '/' && top) {
    calls([['plugin:app|version'], ['app_version'], ['plugin:__transom_channel__|fetch', { id: '00' }]]).then(function (r) {
      var alerted = alert('probe alert');
      var confirmed = confirm('probe confirm');
      return report('remote', { version: r[0], own: r[1], channel: r[2], alert: String(alerted), confirm: confirmed });
    }).then(function () { location.href = LOCAL_PAGE; });
    return;
  }

  // A cross-origin frame inside the local page: its call is dropped. It tells the page when it
  // has called, and whether its call was ever answered when asked.
  if (location.href === SERVICE + '/?frame' && !top) {
    var settled = false;
    bridge.invoke('plugin:window|title').then(function () { settled = true; }, function () { settled = true; });
    window.addEventListener('message', function (e) {
      if (e.data !== 'status?') return;
      // A flood of dropped calls whose command would move a terminal's cursor, turn its text
      // around and cut a character in half: the calls over the waiting bound are refused here.
      var command = 'xy\u0085\u009b[31m\u2028\u202e\u2066' + '\u00e9'.repeat(120);
      var refused = 0;
      for (var i = 0; i < FLOOD; i++) bridge.invoke(command).catch(function () { refused++; });
      setTimeout(function () { parent.postMessage({ frameSettled: settled, flooded: FLOOD, refused: refused }, '*'); }, 0);
    });
    parent.postMessage('frame-called', '*');
    return;
  }

  if (location.href !== LOCAL_PAGE || !top) return;
  ready(function () {
    calls([
      ['plugin:window|title'], ['plugin:window|set_title', { title: 'x' }], ['plugin:tray|new'],
      ['plugin:webview|internal_toggle_devtools'], ['plugin:window|activity_name'], ['app_version'],
      ['plugin:app|version'], ['plugin:app|name'], ['plugin:app|identifier'], ['plugin:app|transom_version'],
      ['plugin:app|bundle_type'], ['plugin:app|supports_multiple_windows'],
      ['plugin:window|inner_size'], ['plugin:window|is_visible'], ['plugin:window|get_all_windows'],
      ['plugin:webview|get_all_webviews'], ['plugin:path|join', { paths: ['a', 'b', '..', 'c'] }],
      ['plugin:path|resolve_directory', { directory: 'appConfig', path: 'x.json' }],
      ['plugin:path|dirname', {}],
    ]).then(function (r) {
      var confirmed = confirm('probe confirm');
      return report('local', { answers: r, confirm: confirmed });
    }).then(hostile).then(function (r) {
      return report('hostile', r);
    }).then(function () {
      // the frame
      var frame = document.createElement('iframe');
      window.addEventListener('message', function (e) {
        if (e.data === 'frame-called') {
          // A call of this page after the frame's: answered only after the frame's was decided.
          bridge.invoke('plugin:window|title').then(function () { frame.contentWindow.postMessage('status?', '*'); });
        } else if (e.data && typeof e.data.frameSettled === 'boolean') {
          report('frame', e.data).then(navigate);
        }
      });
      frame.src = SERVICE + '/?frame';
      document.body.appendChild(frame);
    });
  });

  // Calls over the bounds, through the page API and past it, then a call after the page has
  // rewritten its document.
  function hostile() {
    var channel = document;
    var own = 1000000;
    // A call sent as its own event straight to the bridge world, as a page may.
    function raw(argsText) {
      var id = ++own;
      return new Promise(function (resolve) {
        channel.addEventListener('transom:answer', function listener(e) {
          var a = JSON.parse(e.detail);
          if (a.id !== id) return;
          channel.removeEventListener('transom:answer', listener);
          resolve(a.ok ? { ok: a.value } : { error: a.error });
        });
        var detail = '{"id":' + id + ',"cmd":"plugin:window|title","args":' + argsText + '}';
        channel.dispatchEvent(new CustomEvent('transom:invoke', { detail: detail }));
      });
    }
    function nested(n) { return '['.repeat(n) + ']'.repeat(n); }
    function many(make) {
      var list = [];
      for (var i = 0; i < 100; i++) list.push(make());
      return Promise.all(list).then(function (r) {
        return r.reduce(function (count, a) { var k = a.ok || a.error; count[k] = (count[k] || 0) + 1; return count; }, {});
      });
    }
    var r = {};
    return Promise.all([
      settle(bridge.invoke('plugin:window|title', { pad: '\u00e9'.repeat(150000) })),
      raw('{"pad":"' + 'x'.repeat(1 << 20) + '"}'),
      settle(bridge.invoke('plugin:window|title', JSON.parse('{"a":' + nested(126) + '}'))),
      raw(nested(25000)),
    ]).then(function (a) {
      r.tooLarge = a[0]; r.tooLargeRaw = a[1]; r.deepest = a[2]; r.tooDeepRaw = a[3];
      return many(function () { return settle(bridge.invoke('plugin:window|title')); });
    }).then(function (count) {
      r.waiting = count;
      return many(function () { return raw('{}'); });
    }).then(function (count) {
      r.waitingRaw = count;
      document.open();
      document.write('<!doctype html><body><p>Rewritten by the page.</p></body>');
      document.close();
      r.rewritten = document.body.textContent;
      return settle(bridge.invoke('plugin:window|title'));
    }).then(function (a) {
      r.afterOpen = a;
      return r;
    }, function (e) {
      r.failed = String(e);
      return r;
    });
  }

  // Calls this page makes while the window navigates to a page that never arrives (the service
  // sends it on to an address that never answers). Fetches fail while the navigation is under
  // way, so each call carries the answer to the one before it, for the trace line to show.
  function navigate() {
    location.href = SLOW;
    var n = 0;
    (function next(previous) {
      settle(bridge.invoke('plugin:window|title', { n: ++n, previous: previous })).then(function (answer) {
        setTimeout(function () { next(answer); }, 50);
      });
    })(null);
  }
})();
