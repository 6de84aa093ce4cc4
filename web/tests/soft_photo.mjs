// A soft photo, drawn rather than shot: a dusk sky, a low sun's glow, hazy
// hills and their blurred reflection in a lake, thin reeds in front: a scene
// of gentle gradients with a few sharp lines. The browser tests and the screenshots of
// docs/ put it under water, where a small drop barely shows.
//
// drawSoftPhoto runs in the page (pass its source): it paints `context`'s
// whole canvas, the same pixels for the same size.
export function drawSoftPhoto(context) {
  const { width: w, height: h } = context.canvas;
  const horizon = 0.55 * h;
  const sky = context.createLinearGradient(0, 0, 0, horizon);
  sky.addColorStop(0, '#2b3f6b');
  sky.addColorStop(0.6, '#c9797a');
  sky.addColorStop(1, '#f2c38b');
  context.fillStyle = sky;
  context.fillRect(0, 0, w, horizon);
  const sun = context.createRadialGradient(0.62 * w, 0.47 * h, 0, 0.62 * w, 0.47 * h, 0.3 * w);
  sun.addColorStop(0, 'rgba(255, 236, 190, 1)');
  sun.addColorStop(0.12, 'rgba(255, 214, 150, 0.9)');
  sun.addColorStop(1, 'rgba(255, 190, 130, 0)');
  context.fillStyle = sun;
  context.fillRect(0, 0, w, horizon);
  // Hills, then the lake: the sky's colours again, darker, upside down.
  const hills = (y0, colour, phase) => {
    context.fillStyle = colour;
    context.beginPath();
    context.moveTo(0, horizon);
    for (let x = 0; x <= w; x += w / 48) {
      context.lineTo(x, y0 - 0.06 * h * (1 + Math.sin(x / w * 7 + phase)) * (0.6 + 0.4 * Math.sin(x / w * 3)));
    }
    context.lineTo(w, horizon);
    context.fill();
  };
  context.filter = `blur(${Math.max(1, w / 260)}px)`;
  hills(horizon - 0.02 * h, '#7d5a73', 0);
  hills(horizon, '#4a3d5c', 2);
  context.filter = 'none';
  const lake = context.createLinearGradient(0, horizon, 0, h);
  lake.addColorStop(0, '#e2a984');
  lake.addColorStop(0.3, '#9a6f7e');
  lake.addColorStop(1, '#23304f');
  context.fillStyle = lake;
  context.fillRect(0, horizon, w, h - horizon);
  context.save();
  context.globalAlpha = 0.35;
  context.filter = `blur(${Math.max(2, w / 90)}px)`;
  context.translate(0, 2 * horizon);
  context.scale(1, -1);
  hills(horizon, '#3b3050', 2);
  context.restore();
  // Reeds at the near shore, a device pixel or two thin: where a picture
  // shown soft would blur.
  context.strokeStyle = '#1c1a26';
  for (let i = 0; i < 40; ++i) {
    const x = w * (0.03 + 0.012 * i + 0.004 * Math.sin(i * 2.3));
    context.lineWidth = Math.max(1, w / 900) * (1 + (i % 2));
    context.beginPath();
    context.moveTo(x, h);
    context.quadraticCurveTo(x + 0.01 * w, h - 0.12 * h, x + 0.02 * w * Math.sin(i), h - (0.16 + 0.08 * Math.sin(i * 1.7)) * h);
    context.stroke();
  }
}
