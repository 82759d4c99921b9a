// The resources of the built tessalune-installer.exe (TL_EXE), read back by icoutils (wrestool, icotool): the icon
// group IDI_MAINFRAME in language 2052 with its images, the application manifest, and the version block.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const exe = process.env.TL_EXE;
if (!exe) throw new Error("TL_EXE must name the executable");

const tool = (program, args) => execFileSync(program, args, { encoding: "latin1" });

test("the executable's resources", async (t) => {
  const listing = tool("wrestool", ["-l", exe]);
  const work = mkdtempSync(join(tmpdir(), "tl-exe-resources-"));
  t.after(() => rmSync(work, { recursive: true, force: true }));

  await t.test("one icon group, IDI_MAINFRAME in language 2052, with images from 16 to 256 pixels", () => {
    const groups = listing.split("\n").filter((line) => line.includes("type=group_icon"));
    assert.equal(groups.length, 1, listing);
    assert.match(groups[0], /--name='IDI_MAINFRAME' --language=2052 /);
    const icon = join(work, "mainframe.ico");
    execFileSync("wrestool", ["-x", "--type=group_icon", "--name=IDI_MAINFRAME", "-o", icon, exe]);
    const sizes = tool("icotool", ["-l", icon]).trim().split("\n")
      .map((line) => line.match(/--width=(\d+) --height=(\d+) --bit-depth=(\d+)/).slice(1).map(Number));
    assert.deepEqual(sizes, [16, 24, 32, 48, 64, 256].map((s) => [s, s, 32]));
  });

  await t.test("the manifest: no elevation, DPI awareness, common controls 6, Vista to 10", () => {
    const text = execFileSync("wrestool", ["-x", "--raw", "--type=24", "--name=1", exe], { encoding: "utf8" });
    const line = listing.split("\n").find((l) => l.startsWith("--type=24 "));
    assert.match(line, /--name=1 /);
    assert.match(text, /<requestedExecutionLevel level="asInvoker" uiAccess="false"\/>/);
    assert.match(text, /<dpiAware xmlns="http:\/\/schemas\.microsoft\.com\/SMI\/2005\/WindowsSettings">true\/PM<\/dpiAware>/);
    assert.match(text, /<dpiAwareness xmlns="http:\/\/schemas\.microsoft\.com\/SMI\/2016\/WindowsSettings">PerMonitorV2, PerMonitor<\/dpiAwareness>/);
    assert.match(text, /<assemblyIdentity type="win32" name="Microsoft\.Windows\.Common-Controls" version="6\.0\.0\.0"/);
    const systems = [...text.matchAll(/<supportedOS Id="(\{[0-9a-f-]+\})"\/>/g)].map((m) => m[1]);
    assert.deepEqual(systems, [
      "{e2011457-1546-43c5-a5fe-008deee3d3f0}", // Vista
      "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}", // 7
      "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}", // 8
      "{1f676c76-80e1-4239-95bb-83d0f6d0da78}", // 8.1
      "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}", // 10
    ]);
    // The loader takes one manifest: none other may be linked in beside ours.
    assert.equal(listing.split("\n").filter((l) => l.startsWith("--type=24 ")).length, 1);
  });

  await t.test("the version block: 1.0.0.1 and Tessalune in every name", () => {
    const file = join(work, "version.bin");
    execFileSync("wrestool", ["-x", "--raw", "--type=16", "-o", file, exe]);
    const block = readFileSync(file);
    // VS_FIXEDFILEINFO starts with its signature; file and product versions follow as two 32-bit halves each.
    const fixed = block.indexOf(Buffer.from([0xbd, 0x04, 0xef, 0xfe]));
    assert.ok(fixed > 0);
    const version = (at) => [block.readUInt16LE(at + 2), block.readUInt16LE(at), block.readUInt16LE(at + 6), block.readUInt16LE(at + 4)];
    assert.deepEqual(version(fixed + 8), [1, 0, 0, 1], "file version");
    assert.deepEqual(version(fixed + 16), [1, 0, 0, 1], "product version");
    const text = block.toString("utf16le");
    for (const key of ["FileDescription", "InternalName", "OriginalFilename", "ProductName"]) {
      // A String entry: its key, NUL padding to a 32-bit boundary, then its value.
      assert.match(text, new RegExp(`${key}\\0+Tessalune\\0`), key);
    }
    // The one string table is for Simplified Chinese (0804) in UTF-16 (04b0), after its own three-word header.
    assert.match(text, /StringFileInfo\0[^]{3,4}080404b0\0/);
  });
});
