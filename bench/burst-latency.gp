# Distribution of the runs' wall times in each burst, against a lone run.
# scripts/bench.sh sets dir (the latency-*.dat files: sorted wall times in ms
# and the share of runs at or below each), outfile, lone (a lone run's
# median, ms) and slone (the same through the server).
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
set key outside bottom center horizontal maxrows 3
set bmargin 8
set arrow from lone, graph 0 to lone, graph 1 nohead dt 2 lc rgb "black"
set arrow from 3 * lone, graph 0 to 3 * lone, graph 1 nohead dt 3 lc rgb "red"
set label "lone run (median)" at lone, graph 0.9 right offset -0.5, 0
set label "3x lone run" at 3 * lone, graph 0.9 left offset 0.5, 0 tc rgb "red"
set arrow from slone, graph 0 to slone, graph 1 nohead dt 2 lc rgb "gray40"
set arrow from 3 * slone, graph 0 to 3 * slone, graph 1 nohead dt 3 lc rgb "dark-red"
set label "server: lone run" at slone, graph 0.8 right offset -0.5, 0 tc rgb "gray40"
set label "server: 3x lone run" at 3 * slone, graph 0.8 left offset 0.5, 0 tc rgb "dark-red"
plot dir."/latency-lone.dat" using 1:2 with steps lw 2 title "a lone run (20 times)", \
     dir."/latency-b64.dat" using 1:2 with steps lw 2 title "64 runs, 64 objects", \
     dir."/latency-b256.dat" using 1:2 with steps lw 2 title "256 runs, 256 objects", \
     dir."/latency-b64one.dat" using 1:2 with steps lw 2 title "64 runs, one object", \
     dir."/latency-slone.dat" using 1:2 with steps lw 2 dt 2 title "server: a lone run (20 times)", \
     dir."/latency-s64.dat" using 1:2 with steps lw 2 dt 2 title "server: 64 runs, 64 objects", \
     dir."/latency-s256.dat" using 1:2 with steps lw 2 dt 2 title "server: 256 runs, 256 objects"
