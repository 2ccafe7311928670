# Median time of one update against the number of objects in the
# repository. scripts/bench.sh sets datafile and outfile.
if (strstrt(GPVAL_TERMINALS, "pngcairo") > 0) {
  set terminal pngcairo size 960,600 enhanced font ",10"
} else {
  set terminal png size 960,600 enhanced
}
set output outfile
set title "One update: median wall time against repository size"
set logscale x 10
set format x "10^{%L}"
set xlabel "objects in the repository"
set ylabel "median wall time (ms)"
set yrange [0:*]
set xrange [500:2000000]
set grid
set key outside bottom center horizontal maxrows 3
set bmargin 8
plot datafile using 1:2 with linespoints lw 2 pt 7 title "Calvorn2, default hash cost", \
     '' using 1:3 with linespoints lw 2 pt 5 title "Calvorn2, cheapest hash cost", \
     '' using 1:4 with linespoints lw 2 pt 9 title "sqlite3 CLI, same transaction", \
     '' using 1:5 with linespoints lw 2 pt 11 title "psql, SCRAM sign-on + same transaction", \
     '' using 1:6 with linespoints lw 2 pt 13 title "Calvorn2 through the server (same cluster)"
