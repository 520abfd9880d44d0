# The import conversion as an awk program, the baseline for the benchmark:
# a line ends at CR or CR LF; blank lines are skipped; every other line is
# trimmed of spaces, loses its last character, is trimmed again and is
# written with CR LF.
BEGIN { RS = "\r\n|\r"; ORS = "\r\n" }
{
    sub(/^ +/, ""); sub(/ +$/, "")
    if ($0 == "") next
    line = substr($0, 1, length($0) - 1)
    sub(/^ +/, "", line); sub(/ +$/, "", line)
    print line
}
