# Distribution of the runs' wall times in each burst, against a lone run.
# scripts/bench.sh sets dir (the latency-*.dat files: sorted wall times in ms
# and the share of runs at or below each), outfile and lone (a lone run's
# median, ms).
if (strstrt(GPVAL_TERMINALS, "pngcairo") > 0) {
  set terminal pngcairo size 960,600 noenhanced font ",10"
} else {
  set terminal png size 960,600 noenhanced
}
set output outfile
set title "Burst runs of Calvorn2: share of runs done within a wall time"
set logscale x 10
set xlabel "wall time of a run, from the common start (ms, log scale)"
set ylabel "share of runs"
set yrange [0:1.02]
set grid
set key outside bottom center horizontal maxrows 2
set bmargin 7
set arrow from lone, graph 0 to lone, graph 1 nohead dt 2 lc rgb "black"
set arrow from 3 * lone, graph 0 to 3 * lone, graph 1 nohead dt 3 lc rgb "red"
set label "lone run (median)" at lone, graph 0.9 right offset -0.5, 0
set label "3x lone run" at 3 * lone, graph 0.9 left offset 0.5, 0 tc rgb "red"
plot dir."/latency-lone.dat" using 1:2 with steps lw 2 title "a lone run (20 times)", \
     dir."/latency-b64.dat" using 1:2 with steps lw 2 title "64 runs, 64 objects", \
     dir."/latency-b256.dat" using 1:2 with steps lw 2 title "256 runs, 256 objects", \
     dir."/latency-b64one.dat" using 1:2 with steps lw 2 title "64 runs, one object"
