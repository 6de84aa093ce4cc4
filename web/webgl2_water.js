// webgl2_water.js: the 'webgl2' kernel of pondrel.js, the engine's water in
// WebGL2 shaders on integer textures, giving the C++ engine's frames to the
// bit. pondrel.js makes these waters; nothing here is meant to be imported by
// a page.
//
// Every water of the page shares one WebGL2 context, on an OffscreenCanvas of
// this module's own: browsers keep about 16 live contexts a page and drop the
// oldest. A water's heights are three R32I textures taking turns (a pass
// cannot read the texture it writes): the current plane, the previous one
// and the one the next step writes. The picture and the frame are RGBA8UI
// textures, so the frame read back is the integers the shader wrote; the
// frame shown on a canvas goes through the context's 8-bit normalised
// drawing buffer (see draw).
//
// A lost context (the browser takes it back, or WEBGL_lose_context) takes
// every water made before it with it: their `lost` turns true, their draw
// and frame throw, and their other calls change nothing on the GPU. After the browser restores the context, new waters run on it
// again, once the self-check has passed on it anew.

// Every shader says `precision highp int;` and `precision highp isampler2D;`
// (or usampler2D): without them ints are mediump in fragment shaders, 16 bits
// on many phone GPUs, and the sums of heights do not fit. The arithmetic
// follows the engine's: the neighbour sum wraps and is shifted as a uint;
// `div 4` truncates toward zero, done with shifts, since GLSL ES 3.00 leaves
// `/` of negative ints loosely specified and `%` of them undefined.
const kHeader = `#version 300 es
precision highp float;
precision highp int;
precision highp isampler2D;
precision highp usampler2D;
`;

export const shaderSources = Object.freeze({
  // One triangle over the whole target, from gl_VertexID alone.
  vertex: `${kHeader}
void main() {
  gl_Position = vec4(float((gl_VertexID & 1) << 2) - 1.0, float((gl_VertexID & 2) << 1) - 1.0, 0.0, 1.0);
}`,

  // The picture's RGBA bytes seen over black, rounded to nearest, opaque.
  seen: `${kHeader}
uniform highp usampler2D raw;
out uvec4 seen;
void main() {
  uvec4 p = texelFetch(raw, ivec2(gl_FragCoord.xy), 0);
  seen = uvec4((p.rgb * p.a + 127u) / 255u, 255u);
}`,

  // One step of the water: the new heights from the current and the previous
  // plane; the border cells keep the previous plane's.
  step: `${kHeader}
uniform highp isampler2D current;
uniform highp isampler2D previous;
out highp int height;
uint at(ivec2 c) { return uint(texelFetch(current, c, 0).r); }
void main() {
  ivec2 c = ivec2(gl_FragCoord.xy);
  ivec2 last = textureSize(current, 0) - 1;
  int old = texelFetch(previous, c, 0).r;
  if (c.x == 0 || c.y == 0 || c.x == last.x || c.y == last.y) {
    height = old;
    return;
  }
  uint s = at(c + ivec2(-1, -1)) + at(c + ivec2(0, -1)) + at(c + ivec2(1, -1)) +
           at(c + ivec2(-1, 0)) + at(c + ivec2(1, 0)) +
           at(c + ivec2(-1, 1)) + at(c + ivec2(0, 1)) + at(c + ivec2(1, 1));
  height = max(int(s >> 2u) - old, 0);
}`,

  // A round drop, over the inner cells the viewport covers: each cell nearer
  // the centre than the radius takes its share of the strength, rounded
  // down; a cell whose share is 0, or that lies farther out, keeps its
  // height. P * r * r stays below 2^25.
  stamp: `${kHeader}
uniform ivec2 centre;
uniform int radius;
uniform int strength;
out highp int height;
void main() {
  ivec2 d = ivec2(gl_FragCoord.xy) - centre;
  uint rr = uint(radius * radius);
  uint d2 = uint(d.x * d.x + d.y * d.y);
  if (d2 >= rr) discard;
  uint share = uint(strength) * (rr - d2) / rr;
  if (share == 0u) discard;
  height = int(share);
}`,

  // The frame, of `scale` x `scale` pixels a cell: each pixel of an inner
  // cell samples the picture where the cell's slopes in the new heights send
  // it, `scale` pixels for each step of a slope, clamped to the picture; the
  // border cells are black.
  render: `${kHeader}
uniform highp isampler2D heights;
uniform highp usampler2D picture;
uniform int scale;
out uvec4 colour;
int quarter(int d) { return (d + ((d >> 31) & 3)) >> 2; }
void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  ivec2 c = p / scale;
  ivec2 last = textureSize(heights, 0) - 1;
  if (c.x == 0 || c.y == 0 || c.x == last.x || c.y == last.y) {
    colour = uvec4(0u, 0u, 0u, 255u);
    return;
  }
  ivec2 end = textureSize(picture, 0) - 1;
  int h = texelFetch(heights, c, 0).r;
  int sx = clamp(p.x + scale * quarter(h - texelFetch(heights, c + ivec2(0, 1), 0).r), 0, end.x);
  int sy = clamp(p.y + scale * quarter(h - texelFetch(heights, c + ivec2(1, 0), 0).r), 0, end.y);
  colour = texelFetch(picture, ivec2(sx, sy), 0);
}`,

  // The heights of a plane carried to a water of another size: the cell at
  // (x, y) takes the old plane's at (x, y) - offset, 0 outside it and on the
  // new border.
  carry: `${kHeader}
uniform highp isampler2D old;
uniform ivec2 offset;
uniform ivec2 size;
out highp int height;
void main() {
  ivec2 c = ivec2(gl_FragCoord.xy);
  ivec2 from = c - offset;
  bool border = c.x == 0 || c.y == 0 || c.x == size.x - 1 || c.y == size.y - 1;
  bool outside = any(lessThan(from, ivec2(0))) || any(greaterThanEqual(from, textureSize(old, 0)));
  height = border || outside ? 0 : texelFetch(old, from, 0).r;
}`,

  // The frame on the drawing buffer, whose first row is the bottom one.
  show: `${kHeader}
uniform highp usampler2D frame;
out vec4 colour;
void main() {
  ivec2 c = ivec2(gl_FragCoord.xy);
  c.y = textureSize(frame, 0).y - 1 - c.y;
  colour = vec4(texelFetch(frame, c, 0)) / 255.0;
}`,
});

// The samplers of each pass, in texture unit order.
const kPasses = {
  seen: ['raw'],
  step: ['current', 'previous'],
  stamp: [],
  render: ['heights', 'picture'],
  carry: ['old'],
  show: ['frame'],
};

// The other uniforms of the passes that have them.
const kUniforms = {
  stamp: ['centre', 'radius', 'strength'],
  render: ['scale'],
  carry: ['offset', 'size'],
};

// FNV-1a over RGBA bytes read as little-endian words: the engine's FrameHash.
function frameHash(rgba) {
  const words = new Uint32Array(rgba.buffer, rgba.byteOffset, rgba.length / 4);
  let h = 2166136261;
  for (let i = 0; i < words.length; ++i) h = Math.imul(h ^ words[i], 16777619);
  return (h >>> 0).toString(16).padStart(8, '0');
}

// The page's one WebGL2 context, its programs and its waters.
class SharedContext {
  canvas = new OffscreenCanvas(1, 1);
  gl = this.canvas.getContext('webgl2', {
    alpha: false, depth: false, stencil: false, antialias: false, powerPreference: 'high-performance',
  });
  programs = {};
  // Pass name -> uniform name -> location, for kUniforms.
  uniforms = {};
  framebuffer = null;
  waters = new Set();
  // The self-check's promise.
  checked = null;
  // Whether an RGBA8UI target reads back as bytes, asked once.
  readsBytes = null;

  constructor() {
    if (!this.gl) return;
    this.canvas.addEventListener('webglcontextlost', (event) => {
      event.preventDefault();  // asks the browser to restore it
      for (const water of this.waters) water.loseContext();
      this.waters.clear();
    });
    this.canvas.addEventListener('webglcontextrestored', () => this.build());
    this.build();
  }

  get usable() { return Boolean(this.gl) && !this.gl.isContextLost() && this.framebuffer !== null; }

  build() {
    const { gl } = this;
    this.programs = {};
    const vertex = this.shader(gl.VERTEX_SHADER, shaderSources.vertex);
    for (const [name, samplers] of Object.entries(kPasses)) {
      const program = gl.createProgram();
      gl.attachShader(program, vertex);
      gl.attachShader(program, this.shader(gl.FRAGMENT_SHADER, shaderSources[name]));
      gl.linkProgram(program);
      if (!gl.getProgramParameter(program, gl.LINK_STATUS) && !gl.isContextLost()) {
        throw new Error(`its ${name} program does not link (${gl.getProgramInfoLog(program)})`);
      }
      gl.useProgram(program);
      samplers.forEach((sampler, unit) => gl.uniform1i(gl.getUniformLocation(program, sampler), unit));
      this.programs[name] = program;
      this.uniforms[name] = Object.fromEntries((kUniforms[name] ?? []).map(
        (uniform) => [uniform, gl.getUniformLocation(program, uniform)]));
    }
    this.framebuffer = gl.createFramebuffer();
  }

  shader(type, source) {
    const { gl } = this;
    const shader = gl.createShader(type);
    gl.shaderSource(shader, source);
    gl.compileShader(shader);
    if (!gl.getShaderParameter(shader, gl.COMPILE_STATUS) && !gl.isContextLost()) {
      throw new Error(`a shader does not compile (${gl.getShaderInfoLog(shader)})`);
    }
    return shader;
  }

  // Runs one pass over the whole of `target` (a texture, or null for the
  // drawing buffer) with `textures` on the units of the pass's samplers.
  pass(name, target, width, height, ...textures) {
    const { gl } = this;
    gl.bindFramebuffer(gl.FRAMEBUFFER, target && this.framebuffer);
    if (target) gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, target, 0);
    gl.viewport(0, 0, width, height);
    gl.useProgram(this.programs[name]);
    textures.forEach((texture, unit) => {
      gl.activeTexture(gl.TEXTURE0 + unit);
      gl.bindTexture(gl.TEXTURE_2D, texture);
    });
    gl.drawArrays(gl.TRIANGLES, 0, 3);
  }
}

let shared = null;

// The shared context, made on first use; null where the browser has no WebGL2.
function sharedContext() {
  if (typeof OffscreenCanvas !== 'function') return null;
  shared ??= new SharedContext();
  return shared.gl ? shared : null;
}

// The largest picture side the GPU takes, or 0 without a usable context.
export function largestSide() {
  const context = sharedContext();
  return context?.usable ? context.gl.getParameter(context.gl.MAX_TEXTURE_SIZE) : 0;
}

// A new water on the shared context; see GpuWater.
export function createGpuWater(pixels, inputs, scale) {
  const context = sharedContext();
  if (!context?.usable) throw new Error('The GPU context is lost: the webgl2 kernel cannot run until it is back.');
  return new GpuWater(context, pixels, inputs, scale);
}

// Resolves to true where the 'webgl2' kernel runs: a usable WebGL2 context
// whose frames for the self-check (made by the C++ engine when the package
// was built, pondrel-webgl2-check.js) are the engine's. A failure warns once
// on the console, saying what differed.
export function webgl2Available(inputs) {
  const context = sharedContext();
  if (!context?.usable) return Promise.resolve(false);
  context.checked ??= selfCheck(context, inputs).then((why) => {
    if (why) console.warn(`Pondrel leaves out its webgl2 kernel: ${why}.`);
    return why === null;
  });
  return context.checked;
}

// Why the self-check fails, or null when it passes.
async function selfCheck(context, inputs) {
  const check = await import('./pondrel-webgl2-check.js');
  const bytes = (hex) => Uint8Array.from(hex.match(/../g), (pair) => parseInt(pair, 16));
  const pictures = check.pictures.map((hex) => ({ width: check.width, height: check.height, data: bytes(hex) }));
  const { scale } = check.scaled;
  const scaled = { width: scale * check.width, height: scale * check.height, data: bytes(check.scaled.picture) };
  return await replayCheck(context, inputs, pictures[0], 1, check.calls, check.hashes, pictures, '') ??
    await replayCheck(context, inputs, scaled, scale, check.scaled.calls, check.scaled.hashes, [], ` at scale ${scale}`);
}

// Replays `calls` of the self-check on a new water over `picture` at
// `scale`; why a frame's hash is not the engine's in `hashes`, or null.
function replayCheck(context, inputs, picture, scale, calls, hashes, pictures, what) {
  let water;
  try {
    water = new GpuWater(context, picture, inputs, scale);
    let frame = 0;
    for (const [name, a, b] of calls) {
      if (name === 'drop') water.drop(a, b);
      else if (name === 'radius') water.dropRadius = a;
      else if (name === 'strength') water.strength = a;
      else if (name === 'always-show') water.dropsAlwaysShow = a === 1;
      else if (name === 'picture') water.setPicture(pictures[a]);
      else if (name === 'calm') water.calm();
      else {
        water.draw();
        const hash = frameHash(water.frame.data);
        if (hash !== hashes[frame]) {
          return `frame ${frame + 1} of its self-check${what} hashes to ${hash}, not to the engine's ${hashes[frame]}`;
        }
        ++frame;
      }
    }
    return null;
  } catch (error) {
    return error.message;
  } finally {
    water?.free();
  }
}

// Water on the GPU. `pixels` is { width, height, data: RGBA bytes }, the
// picture, for cells of `scale` x `scale` of its pixels; `inputs` are
// pondrel.js's readers of what callers give: cell(value, what), the cell a
// number falls in (or null), isIn, dropOptions and dropOption with the
// ranges of strengths and radii, and PictureReader.
class GpuWater {
  #context;
  #inputs;
  #scale;
  // The picture's and the frame's size, in pixels.
  #width;
  #height;
  // The water's size, in cells.
  #columns;
  #rows;
  #strength = 500;
  #radius = 0;
  #alwaysShow = false;
  #lost = false;
  // Height textures: [plane A, plane B, the one the next step writes].
  #heights;
  #cpt = 0;
  #raw;
  #picture;
  #frameTexture;
  #frame;
  #frameRead = false;
  #reader = null;
  // What texSubImage2D and clearBufferiv read, made once.
  #dropRow = new Int32Array(3);
  #dropCell = new Int32Array(1);
  #zero = new Int32Array(4);
  #readWords = null;

  constructor(context, { width, height, data }, inputs, scale) {
    this.#context = context;
    this.#inputs = inputs;
    this.#scale = scale;
    this.#width = width;
    this.#height = height;
    this.#columns = width / scale;
    this.#rows = height / scale;
    const { gl } = context;
    const texture = (format, [columns, rows] = [width, height]) => {
      const made = gl.createTexture();
      gl.bindTexture(gl.TEXTURE_2D, made);
      gl.texStorage2D(gl.TEXTURE_2D, 1, format, columns, rows);
      // An integer texture with linear filtering is incomplete and reads 0.
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.NEAREST);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.NEAREST);
      return made;
    };
    const cells = [this.#columns, this.#rows];
    this.#heights = [texture(gl.R32I, cells), texture(gl.R32I, cells), texture(gl.R32I, cells)];
    this.#raw = texture(gl.RGBA8UI);
    this.#picture = texture(gl.RGBA8UI);
    this.#frameTexture = texture(gl.RGBA8UI);
    this.#frame = new ImageData(width, height);
    context.waters.add(this);
    this.#clearHeights();
    this.#upload(data);
    // Until the first draw the frame is the picture.
    context.pass('seen', this.#frameTexture, width, height, this.#raw);
    if (gl.getError() !== gl.NO_ERROR && !gl.isContextLost()) {
      this.free();
      throw new Error(`The GPU could not hold a water over a ${width} x ${height} picture.`);
    }
  }

  #live() {
    if (!this.#heights) throw new Error('This water has been freed: create a new one.');
    return this.#context;
  }

  // What draws or reads a frame needs the context; other calls on a lost
  // water change nothing the GPU holds.
  #drawable() {
    const context = this.#live();
    if (this.lost) throw new Error('The GPU context of this water was lost: create a new water.');
    return context;
  }

  // Called by the context when it is lost: its textures are gone for good.
  loseContext() { this.#lost = true; }

  get lost() { return this.#lost || this.#context.gl.isContextLost(); }

  get width() { this.#live(); return this.#columns; }
  get height() { this.#live(); return this.#rows; }
  get scale() { this.#live(); return this.#scale; }
  get frameWidth() { this.#live(); return this.#width; }
  get frameHeight() { this.#live(); return this.#height; }
  get kernel() { this.#live(); return 'webgl2'; }

  get strength() { this.#live(); return this.#strength; }
  set strength(value) {
    this.#live();
    if (typeof value !== 'number') throw new TypeError(`strength must be a number, not ${typeof value}.`);
    if (this.#inputs.isIn(value, this.#inputs.strengths)) this.#strength = value;
  }

  get dropRadius() { this.#live(); return this.#radius; }
  set dropRadius(value) {
    this.#live();
    if (typeof value !== 'number') throw new TypeError(`dropRadius must be a number, not ${typeof value}.`);
    if (this.#inputs.isIn(value, this.#inputs.radii)) this.#radius = value;
  }

  get dropsAlwaysShow() { this.#live(); return this.#alwaysShow; }
  set dropsAlwaysShow(on) {
    this.#live();
    if (typeof on !== 'boolean') throw new TypeError(`dropsAlwaysShow must be true or false, not ${typeof on}.`);
    this.#alwaysShow = on;
  }

  // As the engine's Drop: the plus of five cells at a radius of 0 or 1,
  // else the round drop of the stamp pass.
  drop(x, y, options) {
    const context = this.#live();
    const inputs = this.#inputs;
    const column = inputs.cell(x, 'x');
    const row = inputs.cell(y, 'y');
    const given = inputs.dropOptions(options);
    const r = given ? inputs.dropOption(given, 'radius', inputs.radii, this.#radius) : this.#radius;
    const p = given ? inputs.dropOption(given, 'strength', inputs.strengths, this.#strength) : this.#strength;
    if (column === null || row === null || r === null || p === null) return;
    if (column < 1 || row < 1 || column > this.#columns - 2 || row > this.#rows - 2) return;
    const target = this.#heights[this.#alwaysShow ? this.#cpt : 0];
    if (r >= 2) {
      this.#stamp(context, target, column, row, r, p);
      return;
    }
    const { gl } = context;
    gl.activeTexture(gl.TEXTURE0);
    gl.bindTexture(gl.TEXTURE_2D, target);
    this.#dropRow[0] = p >> 1;
    this.#dropRow[1] = p;
    this.#dropRow[2] = p >> 1;
    gl.texSubImage2D(gl.TEXTURE_2D, 0, column - 1, row, 3, 1, gl.RED_INTEGER, gl.INT, this.#dropRow);
    this.#dropCell[0] = p >> 1;
    gl.texSubImage2D(gl.TEXTURE_2D, 0, column, row - 1, 1, 1, gl.RED_INTEGER, gl.INT, this.#dropCell);
    gl.texSubImage2D(gl.TEXTURE_2D, 0, column, row + 1, 1, 1, gl.RED_INTEGER, gl.INT, this.#dropCell);
  }

  // The round drop of radius r and strength p at (column, row) into the
  // height texture `target`, over the inner cells within r - 1 of it each way.
  #stamp(context, target, column, row, r, p) {
    const { gl, framebuffer } = context;
    const firstColumn = Math.max(column - r + 1, 1);
    const firstRow = Math.max(row - r + 1, 1);
    const lastColumn = Math.min(column + r - 1, this.#columns - 2);
    const lastRow = Math.min(row + r - 1, this.#rows - 2);
    gl.bindFramebuffer(gl.FRAMEBUFFER, framebuffer);
    gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, target, 0);
    gl.viewport(firstColumn, firstRow, lastColumn - firstColumn + 1, lastRow - firstRow + 1);
    gl.useProgram(context.programs.stamp);
    const uniforms = context.uniforms.stamp;
    gl.uniform2i(uniforms.centre, column, row);
    gl.uniform1i(uniforms.radius, r);
    gl.uniform1i(uniforms.strength, p);
    gl.drawArrays(gl.TRIANGLES, 0, 3);
  }

  // Advances the water one step and renders the frame into its texture; with
  // a target, shows it there (see contextOf). The frame is read back only
  // when `frame` is read.
  draw(target) {
    const context = this.#drawable();
    const show = target === undefined || target === null ? null : showerOf(target);
    const heights = this.#heights;
    const current = this.#cpt;
    const previous = 1 - current;
    context.pass('step', heights[2], this.#columns, this.#rows, heights[current], heights[previous]);
    [heights[previous], heights[2]] = [heights[2], heights[previous]];
    const { gl } = context;
    gl.useProgram(context.programs.render);
    gl.uniform1i(context.uniforms.render.scale, this.#scale);
    context.pass('render', this.#frameTexture, this.#width, this.#height, heights[previous], this.#picture);
    this.#cpt = previous;
    this.#frameRead = false;
    if (show) this.#show(show);
  }

  // The frame through the drawing buffer, as an ImageBitmap for `show`. The
  // buffer's 8-bit normalised channels take k / 255 back to k wherever the
  // conversion rounds to nearest, as the tests see it do here.
  #show(show) {
    const context = this.#context;
    const { canvas } = context;
    if (canvas.width !== this.#width || canvas.height !== this.#height) {
      canvas.width = this.#width;
      canvas.height = this.#height;
    }
    context.pass('show', null, this.#width, this.#height, this.#frameTexture);
    show(canvas.transferToImageBitmap());
  }

  get frame() {
    const { gl, framebuffer } = this.#drawable();
    if (this.#frameRead) return this.#frame;
    gl.bindFramebuffer(gl.FRAMEBUFFER, framebuffer);
    gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, this.#frameTexture, 0);
    const [width, height] = [this.#width, this.#height];
    const bytes = this.#frame.data;
    // Integer targets always read as 32-bit words; most also as bytes.
    const context = this.#context;
    context.readsBytes ??= gl.getParameter(gl.IMPLEMENTATION_COLOR_READ_TYPE) === gl.UNSIGNED_BYTE &&
                           gl.getParameter(gl.IMPLEMENTATION_COLOR_READ_FORMAT) === gl.RGBA_INTEGER;
    if (context.readsBytes) {
      gl.readPixels(0, 0, width, height, gl.RGBA_INTEGER, gl.UNSIGNED_BYTE, new Uint8Array(bytes.buffer));
    } else {
      this.#readWords ??= new Uint32Array(bytes.length);
      gl.readPixels(0, 0, width, height, gl.RGBA_INTEGER, gl.UNSIGNED_INT, this.#readWords);
      bytes.set(this.#readWords);
    }
    this.#frameRead = true;
    return this.#frame;
  }

  setPicture(picture) {
    this.#live();
    this.#reader ??= new this.#inputs.PictureReader(this.#width, this.#height);
    this.#upload(this.#reader.bytesOf(picture));
  }

  calm() {
    this.#live();
    this.#clearHeights();
    this.#cpt = 0;
  }

  // See resize in pondrel.js: a water of the new picture's size takes this
  // one's textures' place, its height planes carried over by the carry pass.
  resize(picture, offsetX = 0, offsetY = 0) {
    const context = this.#drawable();
    const scale = this.#scale;
    const { pixels, offsets } = this.#inputs.resizeArguments(picture, offsetX, offsetY, scale);
    const { gl } = context;
    const next = new GpuWater(context, pixels, this.#inputs, scale);
    context.waters.delete(next);
    // Offsets past either size overlap nothing, as any larger ones would.
    const reach = Math.max(this.#columns, this.#rows, next.#columns, next.#rows) + 1;
    const [dx, dy] = offsets.map((offset) => Math.min(Math.max(offset, -reach), reach));
    gl.useProgram(context.programs.carry);
    gl.uniform2i(context.uniforms.carry.offset, dx, dy);
    gl.uniform2i(context.uniforms.carry.size, next.#columns, next.#rows);
    for (const plane of [0, 1]) {
      context.pass('carry', next.#heights[plane], next.#columns, next.#rows, this.#heights[plane]);
    }
    this.#deleteTextures();
    [this.#width, this.#height, this.#columns, this.#rows] = [next.#width, next.#height, next.#columns, next.#rows];
    [this.#heights, this.#raw, this.#picture] = [next.#heights, next.#raw, next.#picture];
    [this.#frameTexture, this.#frame] = [next.#frameTexture, next.#frame];
    this.#frameRead = false;
    this.#readWords = null;
    this.#reader = null;  // of the old size
  }

  get threadCount() { this.#live(); return 1; }
  setThreadCount(count) {
    this.#live();
    if (typeof count !== 'number') throw new TypeError(`count must be a number, not ${typeof count}.`);
    if (!Number.isInteger(count)) throw new Error(`A thread count of ${count} cannot be: give a whole number.`);
    if (count !== 1) throw new Error('The webgl2 kernel draws on the GPU: keep the thread count at 1.');
  }

  free() {
    if (!this.#heights) return;
    this.#deleteTextures();
    this.#context.waters.delete(this);
    this.#heights = null;
    this.#reader = null;
  }

  #deleteTextures() {
    const { gl } = this.#context;
    for (const texture of [...this.#heights, this.#raw, this.#picture, this.#frameTexture]) gl.deleteTexture(texture);
  }

  // The picture's RGBA bytes into the picture texture, seen over black.
  #upload(data) {
    const context = this.#context;
    const { gl } = context;
    const bytes = ArrayBuffer.isView(data) ? new Uint8Array(data.buffer, data.byteOffset, data.byteLength)
      : Uint8Array.from(data);
    gl.activeTexture(gl.TEXTURE0);
    gl.bindTexture(gl.TEXTURE_2D, this.#raw);
    gl.texSubImage2D(gl.TEXTURE_2D, 0, 0, 0, this.#width, this.#height, gl.RGBA_INTEGER, gl.UNSIGNED_BYTE, bytes);
    context.pass('seen', this.#picture, this.#width, this.#height, this.#raw);
  }

  #clearHeights() {
    const { gl, framebuffer } = this.#context;
    gl.bindFramebuffer(gl.FRAMEBUFFER, framebuffer);
    for (const texture of this.#heights) {
      gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, texture, 0);
      gl.clearBufferiv(gl.COLOR, 0, this.#zero);
    }
  }
}

// What shows an ImageBitmap on a draw target, checked before the water
// advances: a 2D context draws it (a copy), an ImageBitmapRenderingContext
// takes it (no copy); a canvas or an OffscreenCanvas gives whichever of the
// two it has, or a new 2D one.
function showerOf(target) {
  if (typeof target?.drawImage === 'function') {
    return (bitmap) => { target.drawImage(bitmap, 0, 0); bitmap.close(); };
  }
  if (typeof target?.transferFromImageBitmap === 'function') {
    return (bitmap) => target.transferFromImageBitmap(bitmap);
  }
  if (typeof target?.getContext !== 'function') {
    throw new TypeError('draw takes a canvas, an OffscreenCanvas, a 2D or a bitmaprenderer context, or nothing.');
  }
  let context = null;
  try {
    context = target.getContext('2d') ?? target.getContext('bitmaprenderer');
  } catch {
    throw new TypeError('draw cannot paint on this canvas: its control was transferred offscreen.');
  }
  if (!context) throw new TypeError('draw cannot paint on this canvas: it has a WebGL context.');
  return showerOf(context);
}
