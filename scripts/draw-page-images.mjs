// Draws every image of the installer's pages (pages/image/) from shapes, so the pages carry no artwork of
// others. Run again after changing a shape: node scripts/draw-page-images.mjs [pages/image]
// The executable's own icon: node scripts/draw-page-images.mjs --app-icon app/res/tessalune.ico
// Shapes are signed-distance functions; a pixel's cover is its distance clamped to one pixel, which gives
// smooth edges without a drawing library.
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { deflateSync } from "node:zlib";

const appIcon = process.argv[2] === "--app-icon" ? process.argv[3] : undefined;
const out = process.argv[2] ?? join(dirname(fileURLToPath(import.meta.url)), "..", "pages", "image");

// ---- PNG writing

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, "latin1");
  const tail = Buffer.alloc(4);
  tail.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, tail]);
}
function png(image) {
  const { width, height, data } = image;
  const raw = Buffer.alloc((width * 4 + 1) * height);
  for (let y = 0; y < height; y++) {
    raw[y * (width * 4 + 1)] = 0;
    for (let x = 0; x < width * 4; x++) raw[y * (width * 4 + 1) + 1 + x] = Math.round(Math.min(1, Math.max(0, data[y * width * 4 + x])) * 255);
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 6, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(raw, { level: 9 })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}
// An icon file: the directory of its images, then each image's stored body.
function icoFile(images, bodies) {
  const head = Buffer.alloc(6 + 16 * images.length);
  head.writeUInt16LE(1, 2);
  head.writeUInt16LE(images.length, 4);
  let offset = head.length;
  images.forEach((image, i) => {
    const e = 6 + 16 * i;
    head[e] = image.width >= 256 ? 0 : image.width;
    head[e + 1] = image.height >= 256 ? 0 : image.height;
    head.writeUInt16LE(1, e + 4);
    head.writeUInt16LE(32, e + 6);
    head.writeUInt32LE(bodies[i].length, e + 8);
    head.writeUInt32LE(offset, e + 12);
    offset += bodies[i].length;
  });
  return Buffer.concat([head, ...bodies]);
}
// Every image as PNG (allowed since the 2008 icon format).
function ico(images) {
  return icoFile(images, images.map(png));
}

// A 32-bit device-independent bitmap as an icon image stores: the header with twice the height (colour rows,
// then the AND mask), rows bottom-up in BGRA, and a 1-bit mask with rows padded to 32 bits. Explorer of every
// version reads these; only 256 px images go as PNG.
function dib(image) {
  const { width, height, data } = image;
  const maskStride = Math.ceil(width / 32) * 4;
  const out = Buffer.alloc(40 + width * height * 4 + maskStride * height);
  out.writeUInt32LE(40, 0);
  out.writeInt32LE(width, 4);
  out.writeInt32LE(height * 2, 8);
  out.writeUInt16LE(1, 12);
  out.writeUInt16LE(32, 14);
  out.writeUInt32LE(width * height * 4 + maskStride * height, 20);
  const byte = (v) => Math.round(Math.min(1, Math.max(0, v)) * 255);
  for (let y = 0; y < height; y++) {
    const row = height - 1 - y;
    for (let x = 0; x < width; x++) {
      const i = (y * width + x) * 4;
      const o = 40 + (row * width + x) * 4;
      out[o] = byte(data[i + 2]);
      out[o + 1] = byte(data[i + 1]);
      out[o + 2] = byte(data[i]);
      out[o + 3] = byte(data[i + 3]);
      if (byte(data[i + 3]) === 0) out[40 + width * height * 4 + row * maskStride + (x >> 3)] |= 0x80 >> (x & 7);
    }
  }
  return out;
}
function classicIco(images) {
  return icoFile(images, images.map((image) => (image.width >= 256 ? png(image) : dib(image))));
}

// ---- drawing

function canvas(width, height) {
  return { width, height, data: new Float64Array(width * height * 4) };
}
const hex = (text, alpha = 1) => [1, 3, 5].map((i) => parseInt(text.slice(i, i + 2), 16) / 255).concat(alpha);
const mix = (a, b, t) => a.map((v, i) => v + (b[i] - v) * t);

// Paints colour(x, y) over the image where the shape's distance is below zero, "over" compositing.
function paint(image, distance, colour) {
  const { width, height, data } = image;
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const px = x + 0.5;
      const py = y + 0.5;
      const cover = Math.min(1, Math.max(0, 0.5 - distance(px, py)));
      if (cover <= 0) continue;
      const [r, g, b, a0] = typeof colour === "function" ? colour(px, py) : colour;
      const a = a0 * cover;
      const i = (y * width + x) * 4;
      const below = data[i + 3];
      const outA = a + below * (1 - a);
      if (outA <= 0) continue;
      data[i] = (r * a + data[i] * below * (1 - a)) / outA;
      data[i + 1] = (g * a + data[i + 1] * below * (1 - a)) / outA;
      data[i + 2] = (b * a + data[i + 2] * below * (1 - a)) / outA;
      data[i + 3] = outA;
    }
  }
}
const everywhere = () => -1;
const circle = (cx, cy, r) => (x, y) => Math.hypot(x - cx, y - cy) - r;
const ring = (cx, cy, r, w) => (x, y) => Math.abs(Math.hypot(x - cx, y - cy) - r) - w / 2;
function roundRect(x0, y0, w, h, r) {
  return (x, y) => {
    const qx = Math.abs(x - (x0 + w / 2)) - (w / 2 - r);
    const qy = Math.abs(y - (y0 + h / 2)) - (h / 2 - r);
    return Math.hypot(Math.max(qx, 0), Math.max(qy, 0)) + Math.min(Math.max(qx, qy), 0) - r;
  };
}
function segment(ax, ay, bx, by, w) {
  return (x, y) => {
    const dx = bx - ax;
    const dy = by - ay;
    const t = Math.min(1, Math.max(0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)));
    return Math.hypot(x - ax - t * dx, y - ay - t * dy) - w / 2;
  };
}
const union = (...shapes) => (x, y) => Math.min(...shapes.map((s) => s(x, y)));
const cut = (shape, hole) => (x, y) => Math.max(shape(x, y), -hole(x, y));
const vertical = (top, bottom, y0, y1) => (x, y) => mix(top, bottom, Math.min(1, Math.max(0, (y - y0) / (y1 - y0))));
// A diamond (the tile of the product's mark) centred at cx, cy with half-diagonal r.
const diamond = (cx, cy, r) => (x, y) => (Math.abs(x - cx) + Math.abs(y - cy) - r) / Math.SQRT2;

// The product mark: a crescent moon with three tiles, in a box of size s at ox, oy.
function mark(image, ox, oy, s) {
  const moon = cut(circle(ox + s * 0.45, oy + s * 0.5, s * 0.4), circle(ox + s * 0.62, oy + s * 0.4, s * 0.33));
  paint(image, moon, vertical(hex("#CFE6FF"), hex("#4F8FF0"), oy, oy + s));
  paint(image, diamond(ox + s * 0.72, oy + s * 0.62, s * 0.11), hex("#FFB347"));
  paint(image, diamond(ox + s * 0.86, oy + s * 0.47, s * 0.08), hex("#8FC2FF"));
  paint(image, diamond(ox + s * 0.86, oy + s * 0.77, s * 0.06), hex("#8FC2FF", 0.7));
}

// Bitmap letters (5 x 7) for the word under the large logo; only those it needs.
const glyphs = {
  T: ["11111", "00100", "00100", "00100", "00100", "00100", "00100"],
  E: ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
  S: ["01111", "10000", "10000", "01110", "00001", "00001", "11110"],
  A: ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
  L: ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
  U: ["10001", "10001", "10001", "10001", "10001", "10001", "01110"],
  N: ["10001", "11001", "10101", "10011", "10001", "10001", "10001"],
};
function word(image, text, ox, oy, cell, colour) {
  [...text].forEach((letter, n) => {
    glyphs[letter].forEach((row, gy) => {
      [...row].forEach((bit, gx) => {
        if (bit !== "1") return;
        const x = ox + (n * 6 + gx) * cell;
        const y = oy + gy * cell;
        paint(image, roundRect(x, y, cell, cell, cell * 0.2), colour);
      });
    });
  });
}

function background() {
  const image = canvas(963, 551);
  paint(image, everywhere, (x, y) => {
    const base = mix(hex("#0E1A33"), hex("#060A14"), y / 551);
    const glow = Math.exp(-(((x - 480) / 420) ** 2 + ((y - 190) / 220) ** 2));
    return mix(base, hex("#1E3F7A"), glow * 0.75);
  });
  // A faint tiling of diamonds across the lower half, fading upwards.
  const step = 36;
  paint(image, (x, y) => {
    const gx = ((x % step) + step) % step - step / 2;
    const gy = ((y % step) + step) % step - step / 2;
    return Math.abs(Math.abs(gx) + Math.abs(gy) - step * 0.42) - 0.6;
  }, (x, y) => hex("#8FC2FF", 0.07 * Math.min(1, Math.max(0, (y - 260) / 260))));
  // The header band.
  paint(image, (x, y) => y - 32, hex("#000000", 0.25));
  paint(image, (x, y) => Math.abs(y - 32) - 0.5, hex("#8FC2FF", 0.15));
  return image;
}

function logo() {
  const image = canvas(317, 122);
  mark(image, 8, 8, 106);
  word(image, "TESSALUNE", 122, 44, 3.4, vertical(hex("#FFFFFF"), hex("#8FC2FF"), 44, 68));
  paint(image, segment(124, 84, 300, 84, 1.2), hex("#8FC2FF", 0.5));
  return image;
}

function smallLogo() {
  const image = canvas(20, 20);
  mark(image, 0, 0, 20);
  return image;
}

function icon(size) {
  const image = canvas(size, size);
  paint(image, roundRect(0, 0, size, size, size * 0.2), vertical(hex("#1E3F7A"), hex("#0E1A33"), 0, size));
  mark(image, size * 0.08, size * 0.08, size * 0.84);
  return image;
}

function finishMark() {
  const image = canvas(62, 62);
  paint(image, circle(31, 31, 30), vertical(hex("#8FC2FF"), hex("#3F7FE0"), 0, 62));
  paint(image, union(segment(17, 32, 27, 42, 5), segment(27, 42, 45, 22, 5)), hex("#FFFFFF"));
  return image;
}

function reconnectMark() {
  const image = canvas(32, 32);
  paint(image, ring(16, 16, 12, 3.5), hex("#8FC2FF", 0.25));
  // Three quarters of the ring, brightening along the way, so the turn is visible.
  paint(image, ring(16, 16, 12, 3.5), (x, y) => {
    const angle = (Math.atan2(y - 16, x - 16) + Math.PI) / (2 * Math.PI);
    return hex("#8FC2FF", angle < 0.25 ? 0 : (angle - 0.25) / 0.75);
  });
  return image;
}

const buttonColours = {
  "": { normal: ["#4F8FF0", "#2F63C8"], hover: ["#6BA3F7", "#3A73DA"], pressed: ["#2F63C8", "#244F9F"] },
  orange_: { normal: ["#FFB347", "#F07C1E"], hover: ["#FFC46B", "#F58C33"], pressed: ["#E0781C", "#C25F10"] },
};
function button(width, height, [top, bottom], disabled) {
  const image = canvas(width, height);
  const r = Math.min(6, height / 2);
  const colours = disabled ? [hex("#5A6274"), hex("#454C5C")] : [hex(top), hex(bottom)];
  paint(image, roundRect(0, 0, width, height, r), vertical(...colours, 0, height));
  paint(image, cut(roundRect(0, 0, width, height, r), roundRect(1, 1, width - 2, height - 2, r - 1)), hex("#FFFFFF", disabled ? 0.06 : 0.22));
  return image;
}

function checkbox(checked, state) {
  const image = canvas(16, 16);
  const edge = { normal: "#8FC2FF", hover: "#CFE6FF", down: "#4F8FF0", disable: "#5A6274" }[state];
  if (checked) {
    paint(image, roundRect(1, 1, 14, 14, 3), hex(state === "disable" ? "#5A6274" : state === "down" ? "#2F63C8" : "#4F8FF0"));
    paint(image, union(segment(4.5, 8.2, 7, 10.7, 1.8), segment(7, 10.7, 11.6, 5.2, 1.8)), hex("#FFFFFF"));
  } else {
    paint(image, roundRect(1, 1, 14, 14, 3), hex("#0E1A33", state === "down" ? 0.9 : 0.5));
    paint(image, cut(roundRect(1, 1, 14, 14, 3), roundRect(2.2, 2.2, 11.6, 11.6, 2)), hex(edge));
  }
  return image;
}

function captionButton(kind, state) {
  const image = canvas(22, 22);
  const back = { normal: null, hover: kind === "close" ? "#E0443E" : "#FFFFFF", down: kind === "close" ? "#B3302B" : "#FFFFFF" }[state];
  if (back) paint(image, roundRect(0, 0, 22, 22, 4), hex(back, kind === "close" ? 1 : state === "down" ? 0.25 : 0.15));
  const ink = hex("#FFFFFF", state === "disable" ? 0.35 : 0.9);
  const shape = kind === "close" ? union(segment(7, 7, 15, 15, 1.6), segment(15, 7, 7, 15, 1.6)) : segment(6.5, 11, 15.5, 11, 1.6);
  paint(image, shape, ink);
  return image;
}

if (appIcon) {
  mkdirSync(dirname(appIcon), { recursive: true });
  writeFileSync(appIcon, classicIco([16, 24, 32, 48, 64, 256].map(icon)));
  console.log(`icon of the executable in ${appIcon}`);
  process.exit(0);
}

const files = new Map([
  ["picture_bg.png", png(background())],
  ["icon_logo.png", png(logo())],
  ["icon_logo_small.png", png(smallLogo())],
  ["icon.ico", ico([icon(16), icon(32), icon(48)])],
  ["msg_icon.png", png(finishMark())],
  ["connect.png", png(reconnectMark())],
]);
for (const [prefix, sizes] of [["", [78, 25]], ["large_", [167, 48]], ["orange_", [78, 25]]]) {
  const palette = buttonColours[prefix === "orange_" ? "orange_" : ""];
  for (const state of ["normal", "hover", "pressed", "disable"]) {
    const colours = palette[state] ?? palette.normal;
    files.set(`button/${prefix}${state}.png`, png(button(sizes[0], sizes[1], colours, state === "disable")));
  }
}
for (const state of ["normal", "hover", "down", "disable"]) {
  files.set(`checkbox/check_${state}.png`, png(checkbox(true, state)));
  files.set(`checkbox/uncheck_${state}.png`, png(checkbox(false, state)));
  files.set(`close/${state}.png`, png(captionButton("close", state)));
  files.set(`min/${state}.png`, png(captionButton("min", state)));
}
for (const [name, bytes] of files) {
  mkdirSync(dirname(join(out, name)), { recursive: true });
  writeFileSync(join(out, name), bytes);
}
console.log(`${files.size} images in ${out}`);
