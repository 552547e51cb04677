// The dbffile package as a peer of the exchange tests.
//   node dbffile.js read FILE   prints the table's column names, then each record, as UTF-8:
//                               values separated by 0x1F, rows ended by 0x1E; characters
//                               (memo texts too) as they are, numbers as numbers, logicals
//                               as T or F, dates as YYYYMMDD, an empty value as nothing
const { DBFFile } = require("dbffile");

const two = (n) => String(n).padStart(2, "0");
const text = (v) => {
  if (v === null || v === undefined) return "";
  if (v instanceof Date) return `${v.getUTCFullYear()}${two(v.getUTCMonth() + 1)}${two(v.getUTCDate())}`;
  if (v === true) return "T";
  if (v === false) return "F";
  return String(v);
};

async function main() {
  const [mode, file] = process.argv.slice(2);
  if (mode !== "read") {
    process.stderr.write("usage: dbffile.js read FILE\n");
    process.exit(2);
  }
  const dbf = await DBFFile.open(file, { encoding: "win1252" });
  const names = dbf.fields.map((f) => f.name);
  const rows = [names.join("\x1f")];
  for (const record of await dbf.readRecords(dbf.recordCount)) rows.push(names.map((n) => text(record[n])).join("\x1f"));
  process.stdout.write(rows.map((r) => r + "\x1e").join(""));
}

main().catch((e) => {
  process.stderr.write(String(e && e.stack ? e.stack : e) + "\n");
  process.exit(1);
});
