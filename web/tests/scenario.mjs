// The seeded scenario of the bit-exact test, defined once: a picture and a
// list of engine calls, which the test hands both to the native engine (as
// text, see web/tests/scenario_hashes.cpp) and to the web module in the browser.

// Sizes: the demo's, an odd one, one whose rows are shorter than a vector
// and the smallest with an inner pixel.
export const kScenarioSizes = [[435, 503], [333, 241], [5, 40], [3, 3]];

// The scenarios with round drops, in cells: an odd size, one narrower than
// most radii, and the smallest. Then the scaled ones: [scale, width, height]
// in cells, the smallest among them, round drops in all.
export const kRadiusSizes = [[333, 241], [40, 7], [3, 3]];
export const kScaledSizes = [[2, 161, 120], [3, 97, 64], [4, 45, 33], [4, 3, 3]];

const kInt32Min = -(2 ** 31);
const kInt32Max = 2 ** 31 - 1;
const kStrengths = [800, 201, 200, 4999, 5000, 1200, -1, kInt32Max, kInt32Min, 3000, 0, 2500];
// Radii to set, in and out of range, and the options of drops that take
// their own (null: not given).
const kRadii = [20, 0, 64, 65, 2, -1, 7, kInt32Max, 1, kInt32Min, 3, 12];
const kDropRadii = [null, 0, 1, 2, 5, 16, 64, 65, -1, kInt32Min];
const kDropStrengths = [null, 201, 4999, 3000, 200, 5000, -7];

// xorshift32: the same numbers wherever it runs.
function randomSource(seed) {
  let state = seed >>> 0 || 1;
  return (n) => {
    state ^= state << 13; state >>>= 0;
    state ^= state >>> 17;
    state ^= state << 5; state >>>= 0;
    return state % n;
  };
}

// RGBA bytes of a width x height picture with edges, gradients and noise.
export function scenarioPicture(width, height) {
  const random = randomSource(width * 65537 + height);
  const rgba = new Uint8Array(width * height * 4);
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) {
      const i = 4 * (y * width + x);
      rgba[i] = (x * 255 / width) | 0;
      rgba[i + 1] = ((x >> 3) + (y >> 3)) % 2 ? 230 : 20;
      rgba[i + 2] = random(256);
      rgba[i + 3] = 255;
    }
  }
  return rgba;
}

// Calls for `frames` frames: drops inside, on the border, outside and at the
// ends of the 32-bit range, piled drops, and strengths in and out of range.
// With `radii`, also radii in and out of range and drops with options of
// their own ['drop', x, y, radius, strength], in and out of range; the calls
// without them are the same.
export function scenarioCalls(width, height, frames, { radii = false } = {}) {
  const random = randomSource(width * 31 + height * 7 + frames);
  const edgesX = [0, 1, width - 2, width - 1, width, -1, kInt32Max, kInt32Min];
  const edgesY = [0, 1, height - 2, height - 1, height, -1, kInt32Max, kInt32Min];
  const round = randomSource(width * 17 + height * 5 + frames);
  const calls = [];
  for (let frame = 0; frame < frames; ++frame) {
    if (radii && frame % 19 === 0) calls.push(['radius', kRadii[(frame / 19) % kRadii.length]]);
    if (radii && round(3) === 0) {
      calls.push(['drop', round(width), round(height), kDropRadii[round(kDropRadii.length)],
                  kDropStrengths[round(kDropStrengths.length)]]);
    }
    if (frame % 23 === 0) calls.push(['strength', kStrengths[(frame / 23) % kStrengths.length]]);
    const drops = random(4);
    for (let i = 0; i < drops; ++i) calls.push(['drop', random(width), random(height)]);
    if (random(5) === 0) calls.push(['drop', edgesX[random(edgesX.length)], edgesY[random(edgesY.length)]]);
    if (random(40) === 0) {
      const x = random(width);
      const y = random(height);
      for (let i = 0; i < 6; ++i) calls.push(['drop', x, y]);
    }
    calls.push(['frame']);
  }
  return calls;
}

// The calls as scenario_hashes reads them: an option not given as "-".
export function nativeScript(calls) {
  return calls.map((call) => call.map((value) => value ?? '-').join(' ')).join('\n') + '\n';
}

// Runs in the page, handed to page.evaluate: replays `calls` on a water made
// over `picture` (base64 RGBA, width x height pixels) with `kernel` (none: the
// default) and `scale` (none: 1), and resolves to { hashes, running }: one
// frame hash per ['frame'] call and the kernel that drew them. The module is
// imported from the URL `module`, or is the app's window.pondrel when none is
// given. Calls beyond scenarioCalls': ['picture', name] (setPicture with one
// of `pictures`, base64 RGBA of the same size), ['calm'],
// ['always-show', 0 | 1] and ['resize', name, width, height, dx, dy] (resize
// to one of `pictures` of that size, the offsets dx, dy).
export async function replayScenario({ module, width, height, picture, pictures = {}, calls, kernel, scale }) {
  const { createWater } = module ? await import(module) : window.pondrel;
  const rgba = (base64, w = width, h = height) => ({
    width: w, height: h, data: Uint8ClampedArray.from(atob(base64), (c) => c.charCodeAt(0)),
  });
  const water = await createWater(rgba(picture), { kernel, scale });
  const hashes = [];
  for (const [name, a, b, ...more] of calls) {
    if (name === 'drop' && more[0] === undefined) water.drop(a, b);
    else if (name === 'drop') {
      const [radius, strength] = more;
      water.drop(a, b, { ...(radius !== null && { radius }), ...(strength !== null && { strength }) });
    } else if (name === 'radius') water.dropRadius = a;
    else if (name === 'resize') water.resize(rgba(pictures[a], b, more[0]), more[1], more[2]);
    else if (name === 'strength') water.strength = a;
    else if (name === 'picture') water.setPicture(rgba(pictures[a]));
    else if (name === 'calm') water.calm();
    else if (name === 'always-show') water.dropsAlwaysShow = a === 1;
    else {
      water.draw();
      hashes.push(frameHash(water.frame.data));
    }
  }
  const running = water.kernel;
  water.free();
  return { hashes, running };
}
