// Writes a game-like release's two packages into OUT:
//   "tessalune_game.zip": a deflate zip of a "mirabo" tree (the game) and "config/system" beside it, about
//     SIZE_MIB MiB: 25 % small binaries, 15 % scripts (text, compresses), 10 % maps (text), 50 % movies of at
//     most 16 MiB. Small files grow with the size, so any size gives a few thousand files;
//   "TessaluneSetup.exe": the sample setup program of SAMPLES with SETUP_MIB MiB of payload after its end, as a
//     real setup program carries its files (the script never reads past its "exit").
// usage: node make-release-files.mjs OUT SIZE_MIB SETUP_MIB SAMPLES
import { execFileSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { appendFileSync, chmodSync, copyFileSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";

const [out, sizeText, setupText, samples] = process.argv.slice(2);
const sizeMiB = Number(sizeText);
const setupMiB = Number(setupText);
if (!out || !(sizeMiB > 0) || !(setupMiB >= 0) || !samples) {
  console.error("usage: node make-release-files.mjs OUT SIZE_MIB SETUP_MIB SAMPLES");
  process.exit(2);
}
mkdirSync(out, { recursive: true });
const tree = mkdtempSync(join(out, "tree."));
const KiB = 1024;
const MiB = 1024 * KiB;
const unit = Math.max(1, Math.floor(sizeMiB / 40));
const text = (bytes) => randomBytes(Math.ceil((bytes * 3) / 4)).toString("base64").replace(/(.{76})/g, "$1\n").slice(0, bytes);

function put(path, data) {
  const file = join(tree, path);
  mkdirSync(join(file, ".."), { recursive: true });
  writeFileSync(file, data);
}
function fill(total, next) {
  for (let i = 0, sum = 0; sum < total; i++) sum += next(i);
}
try {
  fill(sizeMiB * MiB * 0.25, (i) => {
    const size = (1 + ((i * 37) % 8)) * unit * KiB;
    put(`mirabo/data/pack${i % 40}/asset${i}.bin`, randomBytes(size));
    return size;
  });
  fill(sizeMiB * MiB * 0.15, (i) => {
    const size = (2 + ((i * 53) % 10)) * unit * KiB;
    put(`mirabo/scripts/mod${i % 30}/script${i}.lua`, text(size));
    return size;
  });
  fill(sizeMiB * MiB * 0.1, (i) => {
    const size = 3 * MiB;
    put(`mirabo/maps/map${i}.txt`, text(size));
    return size;
  });
  fill(sizeMiB * MiB * 0.5, (i) => {
    const size = Math.min(16, Math.max(1, Math.floor(sizeMiB / 2) - i * 16)) * MiB;
    put(`mirabo/movies/clip${i}.bik`, randomBytes(size));
    return size;
  });
  put("mirabo/Tessalune.exe", "sample game executable\n");
  put("config/system/settings.ini", "language=zh_CN\n");
  rmSync(join(out, "tessalune_game.zip"), { force: true });
  execFileSync("bsdtar", ["--format", "zip", "--options", "zip:compression=deflate", "-cf",
    join(out, "tessalune_game.zip"), "-C", tree, "mirabo", "config"], { stdio: "inherit" });
} finally {
  rmSync(tree, { recursive: true, force: true });
}
const setup = join(out, "TessaluneSetup.exe");
copyFileSync(join(samples, "TessaluneSetup.exe"), setup);
for (let left = setupMiB; left > 0; left -= Math.min(left, 64)) appendFileSync(setup, randomBytes(Math.min(left, 64) * MiB));
chmodSync(setup, 0o755);
