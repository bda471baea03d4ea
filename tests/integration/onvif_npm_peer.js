// Drives the npm registry's ONVIF client (a peer nobody here wrote) for the lab
// tests: one JSON request on stdin, one JSON result on stdout.
//   {"do": "discover", "timeout": 3000}
//   {"do": "session", "host": ..., "port": 80, "user": ..., "password": ..., "set_time": ISO|null}
'use strict';
const onvif = require('onvif');

function out(result) {
  process.stdout.write(JSON.stringify(result) + '\n');
  process.exit(0);
}

function fail(step, err) {
  out({ok: false, step, error: String(err && err.message || err)});
}

function discover(req) {
  const found = [];
  onvif.Discovery.on('error', (err) => found.push({error: String(err)}));
  onvif.Discovery.probe({timeout: req.timeout || 3000, resolve: false}, (err, matches) => {
    if (err) return fail('probe', err);
    for (const m of matches || []) {
      const pm = m.probeMatches && m.probeMatches.probeMatch;
      found.push({
        address: pm && pm.endpointReference && pm.endpointReference.address,
        xaddrs: pm && pm.XAddrs,
        scopes: pm && (typeof pm.scopes === 'string' ? pm.scopes : JSON.stringify(pm.scopes)),
      });
    }
    out({ok: true, devices: found});
  });
}

function session(req) {
  const cam = new onvif.Cam({hostname: req.host, port: req.port || 80, username: req.user,
                             password: req.password, timeout: 5000}, (err) => {
    if (err) return fail('connect', err);
    const result = {ok: true};
    cam.getDeviceInformation((err, info) => {
      if (err) return fail('getDeviceInformation', err);
      result.info = info;
      cam.getStreamUri({protocol: 'RTSP'}, (err, stream) => {
        if (err) return fail('getStreamUri', err);
        result.stream_uri = stream.uri;
        const after = () => cam.getSystemDateAndTime((err, date) => {
          if (err) return fail('getSystemDateAndTime', err);
          result.device_time = date.toISOString();
          out(result);
        });
        if (!req.set_time) return after();
        cam.setSystemDateAndTime({dateTimeType: 'Manual', daylightSavings: false,
                                  timezone: 'UTC0', dateTime: new Date(req.set_time)},
        (err) => {
          if (err) return fail('setSystemDateAndTime', err);
          result.time_set = true;
          after();
        });
      });
    });
  });
}

let input = '';
process.stdin.on('data', (d) => { input += d; });
process.stdin.on('end', () => {
  let req;
  try { req = JSON.parse(input); } catch (e) { return fail('request', e); }
  if (req.do === 'discover') return discover(req);
  if (req.do === 'session') return session(req);
  fail('request', 'unknown request ' + req.do);
});
