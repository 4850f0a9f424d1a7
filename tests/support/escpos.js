// Reads the bytes a receipt printer was sent, for the tests and the
// benchmark: the commands in order and the raster image they carry.

const ESC = 0x1b;
const GS = 0x1d;
const DLE = 0x10;

// Splits bytes into commands: { name, at, ... }. Raster bands carry their
// width in dots, rows and bits; anything unknown stops the parse with an
// error, so a malformed job fails the test that reads it.
export function parseEscPos(bytes) {
  const commands = [];
  let i = 0;
  const need = (n) => {
    if (i + n > bytes.length) throw new Error(`truncated command at byte ${i}`);
  };
  while (i < bytes.length) {
    const at = i;
    const [a, b] = [bytes[i], bytes[i + 1]];
    if (a === ESC && b === 0x40) {
      commands.push({ name: 'init', at });
      i += 2;
    } else if (a === ESC && b === 0x70) {
      need(5);
      commands.push({ name: 'pulse', at, bytes: [...bytes.subarray(i, i + 5)] });
      i += 5;
    } else if (a === ESC && b === 0x64) {
      need(3);
      commands.push({ name: 'feed', at, lines: bytes[i + 2] });
      i += 3;
    } else if (a === GS && b === 0x76 && bytes[i + 2] === 0x30) {
      need(8);
      const rowBytes = bytes[i + 4] | (bytes[i + 5] << 8);
      const rows = bytes[i + 6] | (bytes[i + 7] << 8);
      need(8 + rowBytes * rows);
      commands.push({
        name: 'raster',
        at,
        width: rowBytes * 8,
        rows,
        bits: bytes.subarray(i + 8, i + 8 + rowBytes * rows),
      });
      i += 8 + rowBytes * rows;
    } else if (a === GS && b === 0x56) {
      need(3);
      commands.push({ name: 'cut', at });
      i += 3;
    } else if (a === DLE && b === 0x04) {
      need(3);
      commands.push({ name: 'status', at, n: bytes[i + 2] });
      i += 3;
    } else {
      throw new Error(`unknown command ${a?.toString(16)} ${b?.toString(16)} at byte ${i}`);
    }
  }
  return commands;
}

// The raster bands of one job put together: { width, height, rowInk(y) }.
export function rasterImage(commands) {
  const bands = commands.filter((command) => command.name === 'raster');
  const width = bands[0]?.width ?? 0;
  if (bands.some((band) => band.width !== width)) throw new Error('bands of different widths');
  const rowBytes = width / 8;
  const rows = [];
  for (const band of bands) {
    for (let y = 0; y < band.rows; y += 1) rows.push(band.bits.subarray(y * rowBytes, (y + 1) * rowBytes));
  }
  return {
    width,
    height: rows.length,
    rowInk: (y) => rows[y].some((byte) => byte !== 0),
    inkedRows: () => rows.filter((row) => row.some((byte) => byte !== 0)).length,
  };
}

// Splits commands into jobs, one starting at each ESC @ (several receipts
// and drawer kicks on one connection or in one file); status requests before
// the first ESC @ form a group of their own.
export function splitJobs(commands) {
  const jobs = [];
  for (const command of commands) {
    if (command.name === 'init' || jobs.length === 0) jobs.push([]);
    jobs.at(-1).push(command);
  }
  return jobs;
}
