// SheetJS as a peer of the exchange tests.
//   node sheetjs.js read FILE CODEPAGE      prints the first sheet's cells as UTF-8: cells
//                                           separated by 0x1F, rows ended by 0x1E
//   node sheetjs.js write SEP FILE CODEPAGE  reads such rows from stdin and writes them as a
//                                           delimited file (SEP "comma" or "tab", LF line
//                                           ends) in the code page, as SheetJS writes CSV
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
} else {
  process.stderr.write("usage: sheetjs.js read FILE CODEPAGE | write SEP FILE CODEPAGE\n");
  process.exit(2);
}
