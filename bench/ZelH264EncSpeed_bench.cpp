// link: zel_h264encoder zel_testsupport PkgConfig::ZEL_X264
// Encoder speed against OpenH264 in the same process on the same clips: ffmpeg's testsrc2,
// mandelbrot and the blurred game of life (bench/ZelVideoRdBench.h), 120 frames at 640x360 and
// 1280x720, on one and four threads. Only the frame calls are timed (the pictures are made
// before, the set-up and the clip's copies are left out). Ours: one layer, CAVLC baseline,
// slices of at most 1200 bytes, every frame coded, at 1200 kbit/s (360p) or 2500 kbit/s (720p).
// OpenH264: real-time camera usage, CAVLC baseline, its rate control at a target, frame
// skipping off, one slice per thread; it runs at five targets around ours (0.5x to 2x), and its
// time per frame at our PSNR Y is interpolated between the two targets whose PSNR brackets ours
// (PSNR by ffmpeg's decode against the source). Printed per clip: our ms/frame, kbit/s and PSNR
// Y; OpenH264's ms/frame at each target with its kbit/s and PSNR; and the ratio OpenH264 time /
// our time at equal PSNR ("n/a" when no two targets bracket ours), also a counter. Skips when
// ffmpeg or the library is missing. Beside them, libx264 in the same process (preset veryfast,
// zerolatency, baseline profile, its rate control at our target, as many threads as ours): its
// ms/frame, kbit/s and PSNR Y, and x264_ratio = its time / ours at the equal target rate. About
// a minute a run.
//
// Measured (clang Release, cores 3-14 of a 15-core machine shared with other builds; ratio =
// OpenH264 time / ours at equal PSNR Y; testsrc2 / mandelbrot / life-blurred):
//   before the intra and reconstruction kernels (load 15-20): one thread 0.22 / 0.20 / 0.20 at
//   360p, 0.19 / 0.20 / 0.27 at 720p; four threads 0.34 / 0.34 / 0.34, 0.40 / 0.33 / 0.32.
//   after (load above 50, so noisy): one thread 0.53 / 0.30 / 0.27, 0.23 / 0.22 / 0.32; four
//   threads 0.40 / 0.37 / 0.35, 0.29 / 0.33 / 0.36. The same change on one pinned core
//   (ZelH264EncFrame_bench, CPU time): 7.45 -> 4.92 ms a frame at 360p, 28.0 -> 18.7 at 720p.
//   OpenH264 codes 0.7-2.3 ms (360p) and 2.0-10.9 ms (720p) a frame; its four-thread runs
//   (four slices) gain little over one thread here.
//   with the motion kernels and libx264 in this process (one thread pinned to core 4, load 14):
//   0.29 / 0.28 / 0.30 at 360p, 0.28 / 0.28 / 0.31 at 720p; x264_ratio 0.65 / 0.53 / 0.57 and
//   0.69 / 0.52 / 0.52. Four-thread runs at that load were no faster than one for either encoder.
//   with the intra search cut short, the batched motion-search SADs and the faster temporal
//   filter (one thread on core 4, load 25-35 so cores were shared: medians of 7 interleaved
//   rounds against the build before): ratio 0.27 / 0.37 / 0.33 at 360p (from 0.23 / 0.28 /
//   0.33), 0.28 / 0.40 / 0.41 at 720p (from 0.22 / 0.22 / 0.30); our processor time a frame
//   1.22 / 1.23 / 1.07x and 1.22 / 1.35 / 1.20x less (2.73 -> 2.24 ms ... 25.5 -> 21.1 ms).
//   ours alone (ZEL_ENCSPEED_OURS_ONLY=1), four threads against one, before and after the
//   threads took over the frame's serial work (1T core 11, 4T cores 11-14, load 9-20, medians
//   of 7 interleaved rounds): 1T/4T 1.61 -> 1.73 / 1.89 -> 2.03 / 2.06 -> 2.08 at 360p,
//   1.68 -> 2.14 / 2.20 -> 2.24 / 2.16 -> 2.24 at 720p. The slice ranges themselves (fixed per
//   picture, they are the stream's slices) differ by 15-20 % in coding time on these clips.
//   with the coarse search's whole-window scan, the faster 4:1 downscale, inline vector clamps,
//   the slice driver's repeated macroblock set-up gone, the pre-analysis's inside neighbour
//   counts and the temporal filter's prefetches once per line (one thread on core 9, load 3-8,
//   3 rounds interleaved with the build before, medians; every stream the same bytes): ours
//   1.67 -> 1.53 / 2.52 -> 2.25 / 4.42 -> 4.03 ms a frame at 360p, 5.59 -> 4.97 / 8.74 -> 8.00 /
//   14.77 -> 14.70 at 720p; ratio 0.45 -> 0.48 / 0.51 -> 0.54 / 0.46 -> 0.47 and 0.63 -> 0.46 /
//   0.52 -> 0.47 / 0.53 -> 0.54 (OpenH264's own times moving up to 40 % between rounds); the
//   instructions of our frame calls (callgrind) 4.8 / 5.4 / 3.6 % fewer at 360p, 5.4 / 6.1 /
//   3.8 % fewer at 720p.
//   with the Intra_16x16 and chroma decisions costing their modes without writing the
//   predictions they pass over, the residual elimination's zig-zag walk over the non-zero
//   positions' bits, the CAVLC writer's shortcut for blocks without levels and the 4x4 search's
//   per-block tables (one thread on core 9, load 5-10, two series of 3 rounds interleaved with the
//   build before, medians; every stream the same bytes with a fixed idr_pic_id, whose random
//   draw otherwise moves rate and PSNR a little between runs of either build): ours 1.43 -> 1.36
//   and 1.55 -> 1.44 / 2.04 -> 2.04 and 2.17 -> 2.15 / 3.92 -> 3.80 and 3.92 -> 4.14 ms a frame
//   at 360p, 4.33 -> 4.33 and 4.55 -> 5.74 / 7.79 -> 7.16 and 9.51 -> 8.07 / 13.89 -> 14.18 and
//   14.61 -> 14.60 at 720p; ratio 0.51 -> 0.53 and 0.51 -> 0.54 / 0.53 -> 0.56 and 0.57 -> 0.55 /
//   0.48 -> 0.52 and 0.50 -> 0.47 at 360p, 0.61 -> 0.57 and 0.56 -> 0.60 / 0.64 -> 0.56 and
//   0.52 -> 0.57 / 0.59 -> 0.60 and 0.55 -> 0.55 at 720p (single rounds of one build moving up to
//   1.5x under the shared machine's load: the timings cannot tell these changes apart); the
//   instructions of our frame calls (callgrind, 30 frames at 360p, 10 at 720p) 2.1 / 3.4 / 3.5 %
//   fewer at 360p (366.7 -> 359.1 M / 511.0 -> 493.8 M / 1297.6 -> 1252.4 M), 2.4 / 3.2 / 3.8 %
//   fewer at 720p (387.9 -> 378.5 M / 540.5 -> 523.0 M / 1585.5 -> 1525.2 M).
//   with the motion search's SAD kernels and block sizes' diamonds also built for AVX2 (the same
//   operations in the VEX encoding), the batched averaged-pair SADs of the quarter-sample step
//   reading the source row once for all points, the 8-wide rows' second row merged by one load,
//   the 16-wide centre half-sample pairs in 256-bit registers and the coarse scan's 4x4 rows kept
//   from one window row to the next (one thread on core 10, load 4-10; every stream the same
//   bytes as before): the instructions of our frame calls (callgrind, fixed idr_pic_id)
//   1462 -> 1440 M / 2217 -> 2144 M / 4255 -> 4142 M at 360p (1.5 / 3.3 / 2.7 % fewer),
//   4372 -> 4307 M / 7424 -> 7183 M / 14247 -> 13800 M at 720p (1.5 / 3.2 / 3.1 % fewer), the
//   inter decisions' share 4.5-8.1 % fewer. Times stay within the noise (medians of 5
//   interleaved rounds, before -> after): ours 1.80 -> 1.39 / 2.13 -> 2.02 / 4.07 -> 4.14 ms
//   a frame at 360p, 4.31 -> 4.84 / 8.22 -> 7.66 / 14.27 -> 14.44 at 720p; ratio 0.41 -> 0.52
//   / 0.54 -> 0.56 / 0.48 -> 0.47 and 0.62 -> 0.55 / 0.61 -> 0.59 / 0.60 -> 0.56; single runs
//   of the same build moved by up to 30 %, and 8 interleaved runs of testsrc2 720p alone gave
//   5.46 / 5.42 ms (before / after).
//   ours alone, four threads, before and after the threads whose slice ranges are done took over
//   the loop filter of the ranges still coding (4T on cores 11-14, load 5-7, medians of 6
//   interleaved rounds; every stream the same bytes): 0.75 -> 0.77 / 1.00 -> 0.94 / 1.71 -> 1.45
//   ms a frame at 360p, 1.72 -> 1.76 / 2.89 -> 2.88 / 4.84 -> 4.94 at 720p; one thread (core
//   11) 1.47 / 2.1-2.7 / 4.1-5.2 and 4.9-5.0 / 7.7-8.2 / 14.1-14.4 ms, the same instructions
//   (callgrind, 20630843 -> 20630808 for an IDR frame at 360p, 231.60 -> 231.68 M for three
//   frames at 720p). Rounds of the same build moved up to 1.6x at this load, so only the
//   life-blurred 360p gain stands out of the noise. Where four threads lose against four times
//   one (timing probes, 4T): the ranges of a picture end 160 / 440 us (testsrc2 / life-blurred
//   360p) and 600 us (mandelbrot 720p) apart on average, a third of the slices' time, while the
//   workers start their ranges within 1-20 us and the waiter wakes within 3; each thread codes
//   its range 1.15-1.5x slower than one thread codes the same macroblocks (four one-thread runs
//   side by side on cores 11-14 already take 1.16x as long, the slowest core 1.43x); the image
//   pass's threads are busy up to twice their share of the one-thread pass (testsrc2 360p; about
//   their share at 720p) and wait 40-80 us a frame at its barriers, most at the first
//   (background detection, whose cost differs between bands: handing its rows out in turn made
//   the pass slower here, likely as each row's samples are then read on another processor); and
//   a worker that sleeps between frames sometimes takes milliseconds to wake.
//   with the 4x4 block of src - pred transformed in two registers (rows 0-1 and 3-2) rather
//   than four half-empty ones, the SSE4.1 quantisation's products formed by 16-bit multiplies
//   (low and high halves) instead of 32-bit ones, and the quantisation tables read as a
//   compile-time object without a one-time guard (one thread, core 10, load 8-12; every stream
//   of the six clips the same bytes with a fixed idr_pic_id): the instructions of our frame calls
//   (callgrind, 30 frames at 360p, 10 at 720p) 353.9 -> 352.4 M / 478.6 -> 476.8 M / 1216.3 ->
//   1207.6 M at 360p (0.4 / 0.4 / 0.7 % fewer), 373.5 -> 371.5 M / 509.9 -> 507.5 M / 1479.4 ->
//   1466.4 M at 720p (0.5 / 0.5 / 0.9 % fewer); the intra 4x4 trial's fused kernel 154 -> 127
//   instructions a block, without its four 32-bit multiplies. Medians of 3 interleaved rounds,
//   before -> after: ours 1.56 -> 1.95 / 2.33 -> 2.35 / 4.22 -> 4.31 ms a frame at 360p, 5.12 ->
//   4.76 / 8.25 -> 8.00 / 14.54 -> 16.25 at 720p; ratio 0.63 -> 0.55 / 0.53 -> 0.59 / 0.48 ->
//   0.49 and 0.63 -> 0.63 / 0.64 -> 0.57 / 0.65 -> 0.56; rounds of one build moved up to 1.5x
//   (life-blurred 360p 3.96-4.87 ms), far more than the change, so only the counts stand.
//   with the temporal filter's macroblock and the held static luma also built for AVX2 (two
//   luma rows a register, the Cb and Cr blocks side by side, each half with its plane's
//   thresholds; the same operations a lane), one thread on core 9, load 5-12, every stream the
//   same bytes with a fixed idr_pic_id: the instructions of our frame calls (callgrind, 30 frames
//   at 360p, 10 at 720p) 353.9 -> 341.4 M / 478.6 -> 467.0 M / 1216.3 -> 1206.0 M at 360p (3.5 /
//   2.4 / 0.8 % fewer), 373.5 -> 358.1 M / 509.9 -> 495.4 M / 1479.4 -> 1466.9 M at 720p (4.1 /
//   2.8 / 0.8 % fewer); the image pass's share 18.1 -> 15.1 / 15.1 -> 13.0 / 6.6 -> 5.8 % at
//   360p, 20.7 -> 17.3 / 16.6 -> 14.1 / 6.7 -> 5.9 % at 720p, the filter itself 32.4 -> 22.3 M
//   (360p) and 39.3 -> 27.0 M (720p), the held luma 6.3 -> 3.9 M (testsrc2 360p). Times (medians
//   of 3 interleaved rounds, before -> after; one build's rounds moved up to 1.8x, so they cannot
//   show a few per cent): ours 2.47 -> 1.37 / 2.24 -> 2.27 / 4.86 -> 4.12 ms a frame at 360p,
//   6.41 -> 5.44 / 9.17 -> 8.24 / 14.84 -> 16.77 at 720p; ratio 0.37 -> 0.54 / 0.58 -> 0.49 /
//   0.52 -> 0.51 and 0.66 -> 0.61 / 0.73 -> 0.89 / 0.72 -> 0.55.
//   the same comparison in instructions, which the machine's load does not move (callgrind
//   counting only the frame calls of either encoder at this program's settings, one thread, our
//   idr_pic_id draw fixed, OpenH264 at all five targets interpolated at our PSNR Y as the times
//   are; PSNR Y from native runs of the same streams): OpenH264 instructions / ours 0.51 / 0.51 /
//   0.45 at 360p, 0.53 / 0.53 / 0.49 at 720p with the motion search's AVX2 kernels (ours 11.7 /
//   17.0 / 33.1 M a frame, 35.1 / 57.5 / 109.9 M; OpenH264 at our PSNR 5.9 / 8.7 / 14.9 M and
//   18.7 / 30.6 / 54.3 M); with the two paragraphs above and the two below, 0.53 / 0.53 / 0.47
//   and 0.57 / 0.55 / 0.52 (ours 11.1 / 16.4 / 31.7 M and 33.0 / 55.2 / 105.4 M a frame; the
//   same streams throughout).
//   with the 4x4 decision's edge row put together in the register, the SADs of the first eight
//   modes of its order side by side (one minimum and its first lane pick the mode; DC, and a
//   lambda4 large enough for a sum to wrap, as before) and an early return when the predicted
//   mode stops the search, one thread on core 9, every stream of the six clips the same bytes
//   with a fixed idr_pic_id: the instructions of our frame calls (callgrind, 30 frames at 360p,
//   10 at 720p) 338.8 -> 338.1 M / 461.5 -> 460.3 M / 1190.1 -> 1178.2 M at 360p (0.2 / 0.3 /
//   1.0 % fewer), 354.7 -> 353.9 M / 490.0 -> 488.5 M / 1444.9 -> 1428.2 M at 720p (0.2 / 0.3 /
//   1.2 % fewer); the decision itself 68.9 -> 57.0 M on life-blurred 360p (238 -> 197
//   instructions a block) and 102.6 -> 85.9 M at 720p. No timings this round (a busy machine).
//   with the motion search's 4-wide blocks taking four rows in one SAD (the diamonds, the start
//   candidates and the quarter-sample pairs alike), the quarter-sample points inlined with their
//   count known and their table's check made once when it is built (one thread, callgrind on
//   core 10 counting only the frame calls, 30 frames at 360p and 10 at 720p, idr_pic_id fixed;
//   every stream of the six clips the same bytes): testsrc2 / mandelbrot / life-blurred 338.8 ->
//   335.4 M / 461.5 -> 458.3 M / 1190.0 -> 1172.0 M at 360p (1.0 / 0.7 / 1.5 % fewer), 354.7 ->
//   353.1 M / 490.0 -> 487.2 M / 1444.9 -> 1429.6 M at 720p (0.5 / 0.6 / 1.1 % fewer);
//   life-blurred 360p's sub-sample search 156.8 -> 145.2 M, its 4x4 diamond search 64.3 -> 59.7
//   M, the start candidates 88.4 -> 86.7 M. No timing runs (the machine was busy).
//   with the 4x4 search's blocks taking their predicted modes from a grid of the neighbours'
//   modes filled once a macroblock and coding inline, their levels from a kernel whose
//   quantisation is made once a macroblock and which answers only whether a level is set, the
//   intra chroma blocks scaled and transformed in pairs, the 16x16 and chroma decisions writing
//   the chosen prediction from the registers they costed it from, and their left columns
//   gathered in a register (callgrind on core 10 counting only the frame calls, all 120 frames,
//   idr_pic_id fixed; every stream of the six clips the same bytes): testsrc2 / mandelbrot /
//   life-blurred 1334 -> 1322 M / 1972 -> 1946 M / 3809 -> 3704 M at 360p (0.9 / 1.3 / 2.8 %
//   fewer), 3966 -> 3937 M / 6628 -> 6539 M / 12652 -> 12250 M at 720p (0.7 / 1.3 / 3.2 %
//   fewer); on life-blurred 360p the 4x4 search with its trial coding 501 -> 418 M (the block
//   loop and coding around the kernels 162 -> 111 M, the levels kernel 96.7 -> 70.8 M), the
//   chroma decision 62.3 -> 54.4 M, the 16x16 one 55.8 -> 48.2 M, the intra chroma coding 48.4 ->
//   34.4 M. Ours alone on core 10 (load 9-11, medians of 3 interleaved rounds with the build
//   before): 1.53 -> 1.33 / 1.93 -> 1.96 / 3.70 -> 3.71 ms a frame at 360p, 4.30 -> 4.81 / 6.82 ->
//   7.94 / 13.35 -> 14.04 at 720p, single rounds of one build moving up to 1.6x: the timings
//   cannot show these few per cent.
//   with the inter decision's 8x8 and 4x4 searches choosing their start inline over their own
//   candidates, the macroblock's vector limits, search range, shape switches and picture corners
//   read once a macroblock instead of once a block, a vector predictor entry by first block with
//   its neighbour cells in one table, and the predictors' median in one SSE2 register (one
//   thread, callgrind on core 8 counting only the frame calls of all 120 frames, idr_pic_id
//   fixed; every stream of the six clips the same bytes): testsrc2 / mandelbrot / life-blurred
//   1334 -> 1297 M / 1972 -> 1925 M / 3809 -> 3641 M at 360p (2.7 / 2.4 / 4.4 % fewer), 3966 ->
//   3893 M / 6628 -> 6503 M / 12652 -> 12170 M at 720p (1.8 / 1.9 / 3.8 % fewer); on
//   life-blurred 360p the decision's own instructions (the start selection and the predictors
//   included) 601 -> 434 M, the vector predictor 86 -> 56 instructions a call. The decoder's
//   predictions (ZelH264Mb_bench under callgrind) 74 -> 63 instructions a call, the P_Skip
//   vector 50 -> 33. Times, ours alone on core 8 (ZEL_ENCSPEED_OURS_ONLY=1), medians of 3
//   interleaved rounds, before -> after: 1.41 -> 1.37 / 2.04 -> 2.15 / 3.98 -> 3.84 ms a frame at
//   360p, 5.10 -> 4.83 / 7.88 -> 7.52 / 13.74 -> 12.77 at 720p; one build's rounds moved up to
//   2x, so only the counts stand.
//   with the loop filter's macroblocks through one call each (both directions' vector
//   strengths, the edges' limits and the luma and chroma kernels inlined into it, built for AVX
//   and AVX2 in the VEX encoding; the inner luma edges without the strong filter's code, the
//   strong filter's sums in 256-bit registers), the temporal filter's macroblock read once for
//   its sums and its filter with the blend by byte averages, and the SSSE3 chroma interpolation
//   reading each row once (one thread, callgrind on core 12 counting only the frame calls, 120
//   frames, idr_pic_id fixed; every stream of the six clips the same bytes): testsrc2 /
//   mandelbrot / life-blurred 1334 -> 1293 M / 1972 -> 1917 M / 3809 -> 3721 M at 360p (3.1 /
//   2.8 / 2.3 % fewer), 3966 -> 3826 M / 6628 -> 6426 M / 12652 -> 12329 M at 720p (3.5 / 3.1 /
//   2.6 % fewer); on life-blurred 360p the loop filter 241.2 -> 173.6 M, the temporal filter
//   90.6 -> 72.0 M, the chroma interpolation 41.1 -> 39.4 M. Ours alone (ZEL_ENCSPEED_OURS_ONLY=1,
//   core 12, medians of 3 interleaved rounds, before -> after): 1.34 -> 1.29 / 2.08 -> 1.97 /
//   4.00 -> 4.02 ms a frame at 360p, 4.45 -> 4.46 / 7.08 -> 7.00 / 13.00 -> 12.94 at 720p, within
//   the noise (single rounds of one build moved up to 1.6x).
//   with the CAVLC macroblock writer's bits kept in registers for the whole macroblock (stored a
//   word at a time straight into the buffer, the skip run included), each 4x4 block's non-zero
//   positions found once (a quadrant's four blocks in one pass) and serving as its empty test, a
//   block whose one level is +-1 written as one code from a table, nC and its class from one
//   table over the neighbours' counts, levels up to 32 and run_before from tables, and the
//   Intra_4x4 modes eight to a put (one thread, callgrind on core 11 counting only the frame
//   calls, 120 frames; every stream of the six clips the same bytes): testsrc2 / mandelbrot /
//   life-blurred 1334 -> 1271 M / 1972 -> 1893 M / 3809 -> 3712 M at 360p (4.7 / 4.0 / 2.5 %
//   fewer), 3966 -> 3824 M / 6628 -> 6396 M / 12652 -> 12427 M at 720p (3.6 / 3.5 / 1.8 %
//   fewer); the writer with its residual blocks 138.8 -> 76.4 M on testsrc2 360p (10.4 -> 6.0 %
//   of it) and 187.6 -> 90.8 M on life-blurred 360p. Medians of 7 interleaved rounds of ours
//   alone on core 11, before -> after: 1.51 -> 1.50 ms a frame (testsrc2 360p), 4.31 -> 4.08
//   (life-blurred 360p); one build's rounds moved up to 1.4x, far more than the change, so only
//   the counts stand.
//   with the integer diamond walks' state kept in registers (the rare step near the window's
//   edge takes its inputs by value, only the best's cost and position kept between steps), a
//   step's vector costs and (cost, index) keys formed in vector lanes in the AVX2 build, the
//   size dispatch passing its call on from a table, the 8- and 4-wide source block gathered
//   once a search, and the square partitions' start-candidate SADs unrolled and reached from a
//   table (one thread, callgrind on core 9 counting only the frame calls, 120 frames; every
//   stream of the six clips the same bytes): testsrc2 / mandelbrot / life-blurred 1334 ->
//   1294 M / 1972 -> 1915 M / 3809 -> 3621 M at 360p (3.0 / 2.9 / 4.9 % fewer), 3966 -> 3882 M
//   / 6628 -> 6472 M / 12652 -> 12094 M at 720p (2.1 / 2.4 / 4.4 % fewer); on life-blurred
//   360p the 8x8 / 4x4 / 16x16 diamonds 254 -> 205 / 210 -> 153 / 128 -> 113 M, the dispatch
//   48 -> 18 M, the start candidates' SAD kernel 108 -> 67 M. Times (ours alone, one thread
//   on core 9, load 2-7, medians of 5 interleaved rounds, before -> after): 1.93 -> 1.47 /
//   2.17 -> 2.10 / 4.73 -> 4.33 ms a frame at 360p, 5.39 -> 5.13 / 7.64 -> 8.04 / 16.53 ->
//   14.70 at 720p, one build's rounds moving up to 1.6x; whole runs of the 120 frames timed 7
//   times each way moved less than 2 % (life-blurred 0.691 -> 0.688 s at 360p, 2.586 -> 2.542 s
//   at 720p): the walks wait on their steps' choices more than on their instructions.
//   all five of the paragraphs above together (the same instruction comparison, every stream the
//   same bytes as the first measurement's): OpenH264 instructions / ours 0.62 / 0.61 / 0.56 at 360p,
//   0.64 / 0.63 / 0.61 at 720p (ours 9.5 / 14.3 / 26.4 M a frame and 29.2 / 48.6 / 88.9 M, 12-17 %
//   fewer than before them). Times, three runs on cores 10-12 (a decoder bench on three other
//   cores): ratio 0.57 / 0.56 / 0.61 and 0.79 / 0.94 / 0.66 (medians; single runs 0.38-0.95). Four
//   threads against one (ours alone, one thread on core 11, four on cores 11-14, three interleaved
//   rounds, medians): 2.05 / 2.02 / 2.46x at 360p, 2.62 / 2.13 / 2.45x at 720p, single rounds
//   1.68-3.36x, the one-thread time of one clip moving 1.8x between rounds on one core. Counted
//   instead (the four ranges coded one after another under callgrind, each range's clock started
//   with it), the slowest range of each picture plus the calling thread's work outside the ranges is
//   1 / 3.38, 1 / 3.63, 1 / 3.67 of one thread's instructions at 360p and 1 / 3.67, 1 / 3.80, 1 /
//   3.86 at 720p: where every core ran an instruction in the same time, four threads could reach
//   3.4-3.9x.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "ZelH264EncBench.h"
#include "ZelH264X264Peer.h"
#include "ZelVideoRdBench.h"
#include "common/ZelOpenH264Peer.h"

namespace {

constexpr int kFrames = 120, kFps = 30;

struct Point {
    double msPerFrame = NAN, kbps = NAN, psnrY = NAN;
    double cpuMsPerFrame = NAN; // ours: the process's processor time in the frame calls
};

double ProcessCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double Kbps(std::size_t bytes)
{
    return double(bytes) * 8.0 * kFps / kFrames / 1000.0;
}

// Ours at the target: the time of the frame calls, the rate and PSNR Y.
Point EncodeOurs(const ZelTempDir &dir, const std::string &source, const zelbench::RdVideo &v, int threads,
                 int target)
{
    Point p;
    ZelAllocator *a = ZelAllocatorGetDefault();
    ZelH264EncoderConfig cfg{};
    ZelH264Encoder e{};
    bool ok = zelbench::ConfigureH264BenchEncoder(&cfg, a, 0, v.width, v.height, threads, true) &&
              ZelH264EncoderConstruct(&e, &cfg, a) == &e;
    std::vector<ZelVideoFrame> frames(kFrames);
    int made = 0;
    for (; ok && made < kFrames; ++made)
        ok = zelbench::MakeH264BenchFrame(&frames[std::size_t(made)], source.data() + std::size_t(made) * v.FrameBytes(),
                                          v.width, v.height, a);
    if (!ok && made > 0) --made;
    std::string stream;
    double seconds = 0, cpuSeconds = 0;
    if (ok) {
        ZelH264EncoderSetFrameRate(&e, kFps);
        ZelH264EncoderSetTargetBitRate(&e, ZelUint32(target));
        stream = zelbench::H264BenchParameterSets(&e, a);
        zelbench::H264EncOutput out(a, 1200);
        out.keep = true;
        for (int f = 0; ok && f < kFrames; ++f) {
            ZelInt32 types[1] = {0};
            const auto t0 = std::chrono::steady_clock::now();
            const double c0 = ProcessCpuSeconds();
            ok = ZelH264EncoderEncodeFromVideoFrame(&e, types, &frames[std::size_t(f)], &zelbench::H264EncOutput::Get,
                                                    &zelbench::H264EncOutput::Deliver, &out, nullptr) == 0;
            cpuSeconds += ProcessCpuSeconds() - c0;
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            stream += out.TakePicture();
        }
    }
    for (int k = 0; k < made; ++k) ZelVideoFrameDestruct(&frames[std::size_t(k)]);
    if (e.config != nullptr) ZelH264EncoderDestruct(&e);
    ZelH264EncoderConfigDestruct(&cfg);
    if (!ok) return p;
    zelbench::RdWriteFile(dir.Path("ours.h264"), stream);
    p.msPerFrame = seconds * 1000.0 / kFrames;
    p.cpuMsPerFrame = cpuSeconds * 1000.0 / kFrames;
    p.kbps = Kbps(stream.size());
    p.psnrY = zelbench::RdFfmpegPsnrY(dir, dir.Path("ours.h264"), std::vector<bool>(kFrames, true), v,
                                      dir.Path("source.yuv"));
    return p;
}

Point EncodeOpenH264(const ZelTempDir &dir, const zeltest::OpenH264Peer &peer, const std::string &source,
                     const zelbench::RdVideo &v, int threads, int target)
{
    Point p;
    double seconds = 0;
    zeltest::OpenH264Options o;
    o.bitrate = target * 1000;
    o.fps = float(kFps);
    o.threads = threads;
    o.slices = threads;
    o.encodeSeconds = &seconds;
    const std::vector<std::string> aus = peer.Encode(source, int(v.width), int(v.height), kFrames, o);
    if (aus.size() != std::size_t(kFrames)) return p;
    std::string stream;
    for (const std::string &au : aus) stream += au;
    zelbench::RdWriteFile(dir.Path("openh264.h264"), stream);
    p.msPerFrame = seconds * 1000.0 / kFrames;
    p.kbps = Kbps(stream.size());
    p.psnrY = zelbench::RdFfmpegPsnrY(dir, dir.Path("openh264.h264"), std::vector<bool>(kFrames, true), v,
                                      dir.Path("source.yuv"));
    return p;
}

// libx264 at the target: only the encode calls are timed (the pictures are copied in before).
Point EncodeX264(const ZelTempDir &dir, const std::string &source, const zelbench::RdVideo &v, int threads, int target)
{
    Point p;
    zelbench::X264Options o;
    o.threads = threads;
    o.kbps = target;
    o.fps = kFps;
    const zelbench::X264Result x = zelbench::X264Encode(source, v.width, v.height, kFrames, o);
    if (!x.ok) return p;
    zelbench::RdWriteFile(dir.Path("x264.h264"), x.stream);
    p.msPerFrame = x.seconds * 1000.0 / kFrames;
    p.kbps = Kbps(x.stream.size());
    p.psnrY = zelbench::RdFfmpegPsnrY(dir, dir.Path("x264.h264"), std::vector<bool>(kFrames, true), v,
                                      dir.Path("source.yuv"));
    return p;
}

// OpenH264's time per frame at PSNR y, between the two points whose PSNR brackets it; NAN when none do.
double TimeAtPsnr(const std::vector<Point> &points, double y)
{
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        const Point &lo = points[i], &hi = points[i + 1];
        if (std::isnan(lo.psnrY) || std::isnan(hi.psnrY)) continue;
        if ((lo.psnrY <= y && y <= hi.psnrY) || (hi.psnrY <= y && y <= lo.psnrY)) {
            const double span = hi.psnrY - lo.psnrY;
            const double t = span == 0 ? 0 : (y - lo.psnrY) / span;
            return lo.msPerFrame + t * (hi.msPerFrame - lo.msPerFrame);
        }
    }
    return NAN;
}

void BM_H264EncSpeed(benchmark::State &state)
{
    const zelbench::RdContent &content = zelbench::kRdContents[state.range(0)];
    const ZelUint32 w = ZelUint32(state.range(1)), h = w == 640 ? 360 : 720;
    const int threads = int(state.range(2));
    const int target = w == 640 ? 1200 : 2500;
    const zelbench::RdVideo v{w, h, kFps, kFrames};
    const zeltest::OpenH264Peer peer;
    ZelTempDir dir("zel_encspeed");
    if (!peer.Available() || !zelbench::RdMakeSource(content, v, dir.Path("source.yuv"))) {
        state.SkipWithError("ffmpeg or libopenh264 missing");
        return;
    }
    const std::string source = ZelTempDir::Contents(dir.Path("source.yuv"));
    // ZEL_ENCSPEED_OURS_ONLY=1 times ours alone (the thread-count comparisons of the same build).
    const char *only = std::getenv("ZEL_ENCSPEED_OURS_ONLY");
    const bool oursOnly = only != nullptr && std::strcmp(only, "1") == 0;
    ZelH264EncoderInitialize();
    for (auto _ : state) {
        const Point ours = EncodeOurs(dir, source, v, threads, target);
        if (oursOnly) {
            std::printf("%-12s %4ux%-4u T%d  ours %.2f ms/frame (cpu %.2f) %.0f kbit/s %.2f dB\n", content.name, w, h,
                        threads, ours.msPerFrame, ours.cpuMsPerFrame, ours.kbps, ours.psnrY);
            state.counters["ours_ms"] = ours.msPerFrame;
            state.counters["ours_cpu_ms"] = ours.cpuMsPerFrame;
            continue;
        }
        std::vector<Point> peers;
        for (double scale : {0.5, 0.7, 1.0, 1.4, 2.0})
            peers.push_back(EncodeOpenH264(dir, peer, source, v, threads, int(target * scale)));
        const double peerAtOurs = TimeAtPsnr(peers, ours.psnrY);
        const double ratio = peerAtOurs / ours.msPerFrame;
        std::printf("%-12s %4ux%-4u T%d  ours %.2f ms/frame (cpu %.2f) %.0f kbit/s %.2f dB | OpenH264", content.name,
                    w, h, threads, ours.msPerFrame, ours.cpuMsPerFrame, ours.kbps, ours.psnrY);
        for (const Point &p : peers) std::printf("  %.2f ms %.0f kbit/s %.2f dB", p.msPerFrame, p.kbps, p.psnrY);
        if (std::isnan(ratio))
            std::printf(" | ratio at equal PSNR n/a");
        else
            std::printf(" | ratio at equal PSNR %.2f", ratio);
        const Point fromX264 = EncodeX264(dir, source, v, threads, target);
        const double x264Ratio = fromX264.msPerFrame / ours.msPerFrame;
        std::printf(" | x264 %.2f ms %.0f kbit/s %.2f dB, ratio at equal target %.2f\n", fromX264.msPerFrame, fromX264.kbps,
                    fromX264.psnrY, x264Ratio);
        state.counters["ours_ms"] = ours.msPerFrame;
        state.counters["ours_cpu_ms"] = ours.cpuMsPerFrame;
        state.counters["ratio"] = ratio;
        state.counters["x264_ratio"] = x264Ratio;
    }
    ZelH264EncoderUninitialize();
}
BENCHMARK(BM_H264EncSpeed)
    ->ArgsProduct({{0, 1, 2}, {640, 1280}, {1, 4}})
    ->ArgNames({"content", "width", "threads"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

} // namespace
