// SheetJS as a peer of the exchange tests.
//   node sheetjs.js read FILE CODEPAGE      prints the first sheet's cells as UTF-8: cells
//                                           separated by 0x1F, rows ended by 0x1E
//   node sheetjs.js write SEP FILE CODEPAGE  reads such rows from stdin and writes them as a
//                                           delimited file (SEP "comma" or "tab", LF line
//                                           ends) in the code page, as SheetJS writes CSV
//   node sheetjs.js readbook FILE CODEPAGE  the same as read for a workbook file SheetJS knows
//                                           by its bytes (dBASE, DIF, SYLK, worksheets)
//   node sheetjs.js writebook TYPE FILE CODEPAGE  reads rows as write does and writes them as
//                                           a workbook of TYPE ("dbf", "dif", "sylk", "wk1"), the first
//                                           row the column names of a dBASE table
//   node sheetjs.js benchdbf FILE ROWS       writes the benchmark's rows (CODE, NOTE, AMOUNT,
//                                           MEMO) as a dBASE table and reads them back; prints
//                                           the rows read and the seconds of each step
const fs = require("fs");
const XLSX = require("xlsx");
const cptable = require("xlsx/dist/cpexcel.js");

const [mode, a, b, c] = process.argv.slice(2);
if (mode === "read") {
  const text = cptable.utils.decode(Number(b), fs.readFileSync(a));
  const wb = XLSX.read(text, { type: "string", raw: true, cellText: true });
  const ws = wb.Sheets[wb.SheetNames[0]];
  const rows = XLSX.utils.sheet_to_json(ws, { header: 1, raw: false, defval: "", blankrows: true });
  process.stdout.write(rows.map((r) => r.map((v) => String(v)).join("\x1f") + "\x1e").join(""));
} else if (mode === "write") {
  const input = fs.readFileSync(0, "utf8");
  const rows = input.split("\x1e").filter((r, i, all) => i < all.length - 1).map((r) => r.split("\x1f"));
  const ws = XLSX.utils.aoa_to_sheet(rows);
  const wb = XLSX.utils.book_new();
  XLSX.utils.book_append_sheet(wb, ws, "Sheet1");
  const sep = a === "tab" ? "\t" : ",";
  const text = XLSX.utils.sheet_to_csv(ws, { FS: sep, blankrows: true });
  fs.writeFileSync(b, Buffer.from(cptable.utils.encode(Number(c), text + "\n")));
} else if (mode === "readbook") {
  const wb = XLSX.read(fs.readFileSync(a), { type: "buffer", codepage: Number(b), cellText: true });
  const ws = wb.Sheets[wb.SheetNames[0]];
  // SheetJS takes a worksheet's size from its range record, which a sheet need not have: the
  // size here is that of the cells the file holds.
  const cells = Object.keys(ws).filter((k) => k[0] !== "!").map((k) => XLSX.utils.decode_cell(k));
  if (cells.length > 0) {
    const last = { r: Math.max(...cells.map((c) => c.r)), c: Math.max(...cells.map((c) => c.c)) };
    ws["!ref"] = XLSX.utils.encode_range({ s: { r: 0, c: 0 }, e: last });
  }
  const rows = XLSX.utils.sheet_to_json(ws, { header: 1, raw: false, defval: "", blankrows: true });
  process.stdout.write(rows.map((r) => r.map((v) => String(v)).join("\x1f") + "\x1e").join(""));
} else if (mode === "writebook") {
  // Cells that read as numbers are numbers, empty ones are absent, as a user's sheet has them.
  const cell = (v) => (v === "" ? null : /^-?[0-9]+(\.[0-9]+)?$/.test(v) ? Number(v) : v);
  const input = fs.readFileSync(0, "utf8");
  const rows = input.split("\x1e").filter((r, i, all) => i < all.length - 1).map((r) => r.split("\x1f").map(cell));
  const ws = XLSX.utils.aoa_to_sheet(rows);
  const wb = XLSX.utils.book_new();
  XLSX.utils.book_append_sheet(wb, ws, "Sheet1");
  if (a === "dbf" || a === "wk1" || a === "wk3") {
    XLSX.writeFile(wb, b, { bookType: a, codepage: Number(c) });
  } else {
    // The text formats in the code page, as the program reads them.
    const text = XLSX.write(wb, { bookType: a, type: "string" });
    fs.writeFileSync(b, Buffer.from(cptable.utils.encode(Number(c), text)));
  }
} else if (mode === "benchdbf") {
  const count = Number(b);
  const rows = [["CODE", "NOTE", "AMOUNT", "MEMO"]];
  for (let i = 0; i < count; i++) {
    rows.push([`K${String(i).padStart(7, "0")}`, `note "${i % 97}", and more`, (i % 10000) / 100, `memo ${i} `.repeat(10)]);
  }
  let t = process.hrtime.bigint();
  const wb = XLSX.utils.book_new();
  XLSX.utils.book_append_sheet(wb, XLSX.utils.aoa_to_sheet(rows), "Sheet1");
  XLSX.writeFile(wb, a, { bookType: "dbf", codepage: 1252 });
  const written = Number(process.hrtime.bigint() - t) / 1e9;
  t = process.hrtime.bigint();
  const back = XLSX.read(fs.readFileSync(a), { type: "buffer", codepage: 1252 });
  const read = XLSX.utils.sheet_to_json(back.Sheets[back.SheetNames[0]], { header: 1 }).length - 1;
  const reading = Number(process.hrtime.bigint() - t) / 1e9;
  process.stdout.write(`${read} ${written} ${reading}\n`);
} else {
  process.stderr.write("usage: sheetjs.js read FILE CODEPAGE | write SEP FILE CODEPAGE | readbook FILE CODEPAGE | writebook TYPE FILE CODEPAGE\n");
  process.exit(2);
}
