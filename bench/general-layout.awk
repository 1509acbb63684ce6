# The general column layout of the converter for tables of 14 columns, as a
# point of comparison in the benchmark: every input file is written to
# outdir under its own name, Windows-1251 headers, CR LF line ends.
# Usage: mawk -v outdir=DIR -f general-layout.awk FILE...
BEGIN {
  FS = "\t"; OFS = "\t"; ORS = "\r\n"
  grsi = "\271 \342 \303\320\321\310"       # "№ в ГРСИ" in Windows-1251
  price = "\326\345\355\340 \344\345\353."  # "Цена дел." in Windows-1251
}
FNR == 1 {
  if (out != "") close(out)
  name = FILENAME
  sub(/.*\//, "", name)
  out = outdir "/" name
}
{
  gsub(/\r/, "")
  if (FNR == 1) { g = grsi; p = price } else { g = ""; p = "" }
  print $1, $2, $3, $4, $5, g, $6, p, $7, $8, $9, $12, $13, $14 > out
}
