// The layer coder: one spatial layer of a picture into one VP9 frame over the tile passes, and the
// rate controller's booking of the coded layer.
#include "Video/Vp9/Codec/Encoder/ZelVp9EncSLyr_.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "Os/ZelAssert.h"
#include "Os/ZelTime.h"
#include "Video/CodecCommon/ZelVideoConfigRecords.h"
#include "Video/Vp9/Codec/Common/ZelVp9LoopFilterLevels.h"
#include "Video/Vp9/Codec/Decoder/ZelVp9Adapt.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9EncCompressedHdr.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9EncFrameQp.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9EncSb_.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9EncSyntax.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9EncTables.h"

namespace {

constexpr char kFile[] = "Video/Vp9/Codec/Encoder/ZelVp9EncSLyr_";
constexpr ZelInt32 kOff = 0, kBuffer = 2, kBitSum = 3;
constexpr ZelUint32 kDone = ZEL_VP9_ENCODER_SEMAPHORES - 1;
// The coding pass's: every tile counted (taken by tile 0), and the headers written (taken by
// each tile the pool runs).
constexpr ZelUint32 kCounted = ZEL_VP9_ENCODER_SEMAPHORES + 2, kHeadersWritten = ZEL_VP9_ENCODER_SEMAPHORES + 3;

const ZelVp9EncoderConfigS0Impl *Fields(const ZelVp9EncoderConfig *cfg) { return ZEL_READ(ZelVp9EncoderConfig, cfg); }

bool GdEnabled(const ZelVp9Encoder *e)
{
    const auto *gd = ZEL_READ(ZelVideoGracefulDegradationConfig, &Fields(&e->cfg)->gracefulDegradation);
    return gd != nullptr && gd->enable;
}

// The layer slot of the worker split that a layer's tiles are counted in.
ZelUint32 Slot(const ZelVp9Encoder *e, const ZelVp9EncSLyrData *l) { return l->sId + (e->useHier ? 1u : 0u); }

void SetSegmentationPlan(ZelVp9EncSLyrData *l)
{
    ZelVp9Hdr &h = l->hdr;
    std::memset(h.feature_enabled, 0, sizeof h.feature_enabled);
    const bool intra = l->frameType == ZEL_VP9_ENC_FRAME_TYPE_INTRA;
    const auto enable = [&h](const ZelUint8 probs[7]) {
        h.segmentation_enabled = 1;
        std::memcpy(h.segmentation_tree_probs, probs, 7);
        h.segmentation_update_map = 1;
        h.segmentation_temporal_update = 0;
        h.segmentation_update_data = 1;
        h.segmentation_abs_or_delta_update = 1;
        std::memset(h.feature_value, 0, sizeof h.feature_value);
    };
    const auto feature = [&h](ZelUint32 seg, ZelUint32 f, ZelInt16 v) {
        h.feature_enabled[seg][f] = 1;
        h.feature_value[seg][f] = v;
    };
    static const ZelUint8 kAll255[7] = {255, 255, 255, 255, 255, 255, 255};
    static const ZelUint8 kThree[7] = {255, 200, 255, 200, 255, 255, 255};
    if (intra && l->sId == 0) {
        h.segmentation_enabled = 0;
        l->segmentIdBkg = l->segmentIdInter = l->segmentIdIntraBl = ZEL_VP9_MAX_SEGMENTS;
        l->segmentIdIntra = 0;
    } else if (intra) {
        enable(kAll255);
        feature(0, ZEL_VP9_SEG_LVL_REF_FRAME, ZEL_VP9_GOLDEN_FRAME);
        l->segmentIdInter = ZEL_VP9_MAX_SEGMENTS;
        l->segmentIdIntraBl = 0;
        l->segmentIdIntra = ZEL_VP9_MAX_SEGMENTS;
    } else if (l->sceneChange == 0 && l->tId > 0) {
        enable(kAll255);
        feature(0, ZEL_VP9_SEG_LVL_REF_FRAME, ZEL_VP9_LAST_FRAME);
        feature(0, ZEL_VP9_SEG_LVL_SKIP, 0);
        l->segmentIdBkg = 0;
    } else {
        enable(kThree);
        feature(0, ZEL_VP9_SEG_LVL_REF_FRAME, ZEL_VP9_LAST_FRAME);
        feature(0, ZEL_VP9_SEG_LVL_SKIP, 0);
        feature(1, ZEL_VP9_SEG_LVL_REF_FRAME, ZEL_VP9_LAST_FRAME);
        feature(2, ZEL_VP9_SEG_LVL_REF_FRAME, l->intraAllowed ? ZEL_VP9_NONE : ZEL_VP9_GOLDEN_FRAME);
        l->segmentIdBkg = 0;
        l->segmentIdInter = 1;
        l->segmentIdIntraBl = l->intraAllowed ? ZEL_VP9_MAX_SEGMENTS : 2;
        l->segmentIdIntra = l->intraAllowed ? 2 : ZEL_VP9_MAX_SEGMENTS;
    }
}

// Tile j of the layer for a pass: its bounds, the layer's context rows and the shared stores.
void SetUpTile(ZelVp9Encoder *e, ZelVp9EncSLyrData *l, ZelUint32 j)
{
    ZelVp9EncTile *tile = e->tiles[j];
    ZelVp9EncTileSetBounds_(tile, j, l->tile_cols_log2, l->sb64Cols, l->miCols, l->miRows);
    for (int i = 0; i < 5; ++i) tile->aboveContexts[i] = l->aboveContexts[i];
    tile->prevMiInter = l->usePrevFrameMvs ? e->lastCodedMiInter : nullptr;
    tile->sbWork = e->sbWork;
    tile->miWork = e->miWork;
    ZelVp9EncTileTask *task = &e->tileTasks[j];
    task->layer = l;
    task->tile = tile;
    task->scratch = e->tileScratch[j];
    tile->startTime = ZelTimeGetCurrentMonotonicTime();
}

// One pass of a job over the layer's n tiles: the pool takes every tile but the first, which the
// calling thread codes itself; then one wait per tile on the completion semaphore.
void RunPass(ZelVp9Encoder *e, ZelVp9EncSLyrData *l, ZelUint32 n, void (*job)(void *), bool reverse)
{
    ZelMutexLock(&e->threadMutex);
    e->tasksDone = 0;
    ZelMutexUnlock(&e->threadMutex);
    for (ZelUint32 j = 0; j < n; ++j) SetUpTile(e, l, j);
    // Tiles code independently of each other: one the pool refuses is coded here instead.
    const auto queue = [&](ZelUint32 j) {
        if (!ZelThreadPoolExecute(&e->pool, job, &e->tileTasks[j])) job(&e->tileTasks[j]);
    };
    if (reverse) {
        for (ZelUint32 j = n; j-- > 1;) queue(j);
        job(&e->tileTasks[0]);
    } else {
        job(&e->tileTasks[0]);
        for (ZelUint32 j = 1; j < n; ++j) queue(j);
    }
    for (ZelUint32 j = 0; j < n; ++j) ZelSemaphoreAcquire_(&e->sem[kDone]);
}

// The above contexts of 8x8 columns [from, to) of the layer, to the arrays' ends when `to` is
// the layer's last column or beyond (the non-zero luma context holds two entries a column).
void ClearAboveColumns(ZelVp9EncSLyrData *l, ZelSizeT from, ZelSizeT to)
{
    const ZelSizeT n = l->aboveLen;
    const ZelSizeT sizes[5] = {n, n, 2 * n + 8, n + 4, n + 4};
    const bool toEnd = to >= l->miCols;
    for (int i = 0; i < 5; ++i) {
        const ZelSizeT perColumn = i == 2 ? 2 : 1;
        const ZelSizeT end = toEnd ? sizes[i] : perColumn * to;
        std::memset(l->aboveContexts[i] + perColumn * from, 0, end - perColumn * from);
    }
}

void ClearAbove(ZelVp9EncSLyrData *l) { ClearAboveColumns(l, 0, l->miCols); }

// Rounds the writer up to a whole byte, the bits after the last one cleared.
void AlignWriter(ZelBitstream *bs)
{
    while (bs->lastByteBit != 0) ZelPutOneBit(bs, 0);
}

// The count pass over the task's tile, its counts added to the layer's.
void CountTile(ZelVp9EncTileTask *task)
{
    ZelVp9Encoder *e = task->encoder;
    ZelVp9EncSLyrData *l = task->layer;
    ZelVp9EncTile *tile = task->tile;
    tile->status = 0;
    ZelVp9EncCountsClear_(task->frameCounts);
    if (tile->tokenStore != nullptr) ZelVp9EncTokenStoreStartCount_(static_cast<ZelVp9EncTokenStore *>(tile->tokenStore));
    for (ZelUint32 r = tile->miRowStart; r < tile->miRowEnd; r += 8) {
        ZelVp9EncTileClearLeftContext(tile);
        tile->sbRow = ZelUint16(r / 8);
        for (ZelUint32 c = tile->miColStart; c < tile->miColEnd; c += 8) {
            tile->sbCol = ZelUint16(c / 8);
            tile->sbIdx = ZelUint32(tile->sbRow) * l->sb64Cols + tile->sbCol;
            tile->status = ZelVp9UpdateCountsSb_(l, tile, task->frameCounts);
        }
    }
    ZelVp9EncCountsModelCoefs_(task->frameCounts);
    ZelMutexLock(&e->threadMutex);
    ZelVp9EncCountsAdd_(&e->frameCounts, task->frameCounts);
    ZelMutexUnlock(&e->threadMutex);
}

// One more tile of the coding pass counted; the last releases tile 0 to write the headers.
void TileCounted(ZelVp9Encoder *e, const ZelVp9EncSLyrData *l)
{
    ZelMutexLock(&e->threadMutex);
    if (++e->tilesCounted == e->numTiles[Slot(e, l)]) ZelSemaphoreRelease_(&e->sem[kCounted]);
    ZelMutexUnlock(&e->threadMutex);
}

// The rows of a pass's mode decision over n tiles: every row unhanded, none decided; each worker
// w < workers takes its record of the pass (its own tile's buffers) from the tile records, here on the
// calling thread before any job starts.
void SetUpRows(ZelVp9Encoder *e, ZelVp9EncSLyrData *l, ZelUint32 n, ZelUint32 workers)
{
    for (ZelUint32 j = 0; j < n; ++j) e->rowsTaken[j] = 0;
    for (ZelUint32 j = 0; j < workers; ++j) {
        e->rowTiles[j] = *e->tiles[j];
        // What every tile of the pass shares, for a worker whose own record is of no tile of it.
        e->rowTiles[j].prevMiInter = e->tiles[0]->prevMiInter;
        e->rowTiles[j].sbWork = e->tiles[0]->sbWork;
        e->rowTiles[j].miWork = e->tiles[0]->miWork;
        e->rowTiles[j].tokenStore = nullptr; // the deciding rows neither count nor write
        for (int i = 0; i < 5; ++i) e->rowTiles[j].aboveContexts[i] = e->tiles[0]->aboveContexts[i];
        e->rowTasks[j] = e->tileTasks[j];
        e->rowTasks[j].layer = l;
        e->rowTasks[j].tile = &e->rowTiles[j];
        e->rowTasks[j].scratch = e->tileScratch[j];
    }
    std::memset(e->rowProgress, 0, sizeof(ZelUint32) * n * e->rowProgressRows);
}

// The next superblock row for worker `home` to decide: its own tile's next while there is one,
// else the next of the tile with the most rows not handed out (the first of equals). Rows of a
// tile go out in order, each to a running worker, so that every row waited for is being decided.
bool TakeRow(ZelVp9Encoder *e, ZelUint32 n, ZelUint32 rows, ZelUint32 home, ZelUint32 *tile, ZelUint32 *row)
{
    ZelMutexLock(&e->threadMutex);
    ZelUint32 t = home;
    if (home >= n || e->rowsTaken[home] >= rows) {
        t = n;
        for (ZelUint32 j = 0; j < n; ++j)
            if (e->rowsTaken[j] < rows && (t == n || e->rowsTaken[j] < e->rowsTaken[t])) t = j;
    }
    const bool found = t < n;
    if (found) {
        *tile = t;
        *row = e->rowsTaken[t]++;
    }
    ZelMutexUnlock(&e->threadMutex);
    return found;
}

// Worker w's part of a pass's mode decision over the layer's n tiles: rows as TakeRow hands them
// out, each superblock once the row above has decided the superblock above right of it (every
// choice reads the left, above left, above and above right superblocks only). The worker that
// decides a tile's last row (the row above is then decided too) runs `tileDone` on the tile.
void DecideRows(ZelVp9Encoder *e, ZelVp9EncSLyrData *l, ZelUint32 n, ZelUint32 w, void (*sb)(ZelVp9EncTileTask *),
                void (*tileDone)(ZelVp9Encoder *, ZelVp9EncSLyrData *, ZelUint32))
{
    ZelVp9EncTileTask *task = &e->rowTasks[w];
    ZelVp9EncTile *view = task->tile;
    const ZelUint32 rows = l->sb64Rows;
    ZelUint32 t = 0, r = 0;
    while (TakeRow(e, n, rows, w, &t, &r)) {
        ZelVp9EncTileSetBounds_(view, t, l->tile_cols_log2, l->sb64Cols, l->miCols, l->miRows);
        const ZelUint32 first = view->miColStart / 8u, count = (view->miColEnd + 7u) / 8u - first;
        ZelUint32 *above = r > 0 ? &e->rowProgress[t * e->rowProgressRows + r - 1] : nullptr;
        ZelUint32 *own = &e->rowProgress[t * e->rowProgressRows + r];
        view->sbRow = ZelUint16(r);
        for (ZelUint32 k = 0; k < count; ++k) {
            if (above != nullptr) {
                const ZelUint32 need = std::min(k + 2, count);
                for (ZelUint32 spins = 0; __atomic_load_n(above, __ATOMIC_ACQUIRE) < need; ++spins)
                    if (spins >= 64) std::this_thread::yield();
            }
            view->sbCol = ZelUint16(first + k);
            view->sbIdx = r * l->sb64Cols + first + k;
            sb(task);
            __atomic_store_n(own, k + 1, __ATOMIC_RELEASE);
        }
        if (r + 1 == rows && tileDone != nullptr) tileDone(e, l, t);
    }
}

// The uncompressed and compressed headers into tile 0's rewound stream, from the layer's counts
// (the probability updates go to currentProbs, which every tile's partition then codes with): 0,
// or the writer's status.
ZelInt32 WriteHeaders(ZelVp9Encoder *e, ZelVp9EncSLyrData *l, ZelBitstream *bs)
{
    ZelVp9Hdr *h = &l->hdr;
    h->header_size_in_bytes = 0;
    const ZelBool intraOnly = l->sId > 0 && l->frameType == ZEL_VP9_ENC_FRAME_TYPE_INTRA;
    ZelInt32 status = ZelVp9HdrWriteUncompressedHdr_(h, l, bs, intraOnly);
    if (status != 0) return status;
    const ZelUint32 sizeField = ZelUint32(bs->bitPos) - 16;
    AlignWriter(bs);
    ZelVp9Cabac coder;
    ZelVp9CabacStart_(&coder, bs);
    status = ZelVp9HdrWriteCompressedHdr_(h, &e->currentProbs, &e->frameCounts, &coder, l->speedLevel == 3);
    if (status != 0) return status;
    ZelVp9CabacFinish_(&coder);
    h->header_size_in_bytes = ZelUint16(ZelUint32(bs->bytePos) - coder.startBytePos);
    ZelVp9HdrPatchHeaderSize_(bs, sizeField, h->header_size_in_bytes);
    return 0;
}

// The tile's partition after what its stream holds (with its size first, but for the layer's last
// tile), into tile->status.
void WritePartition(ZelVp9EncTileTask *task)
{
    ZelVp9Encoder *e = task->encoder;
    ZelVp9EncSLyrData *l = task->layer;
    ZelVp9EncTile *tile = task->tile;
    ZelBitstream *bs = &tile->bs;
    const bool last = tile->miRowEnd == l->miRows && tile->miColEnd == l->miCols;
    const ZelUint32 markerPos = ZelUint32(bs->bytePos);
    if (!last) {
        if (bs->bytePos + 4 + ZEL_VP9_BITWRITER_SLACK > bs->bufSize) tile->status = ZEL_VP9_STATUS_DataBufferTooSmall;
        else ZelPutBits(bs, 0, 32);
    }
    // The count pass's tokens serve this write only.
    ZelVp9EncTokenStore *store = static_cast<ZelVp9EncTokenStore *>(tile->tokenStore);
    if (tile->status != 0) {
        if (store != nullptr) ZelVp9EncTokenStoreEndWrite_(store);
        return;
    }
    ZelVp9Cabac coder;
    ZelVp9CabacStart_(&coder, bs);
    if (store != nullptr) ZelVp9EncTokenStoreStartWrite_(store);
    for (ZelUint32 r = tile->miRowStart; r < tile->miRowEnd && tile->status == 0; r += 8) {
        ZelVp9EncTileClearLeftContext(tile);
        tile->sbRow = ZelUint16(r / 8);
        for (ZelUint32 c = tile->miColStart; c < tile->miColEnd && tile->status == 0; c += 8) {
            tile->sbCol = ZelUint16(c / 8);
            tile->sbIdx = ZelUint32(tile->sbRow) * l->sb64Cols + tile->sbCol;
            tile->status = ZelVp9WriteSb_(l, tile, &e->currentProbs, &coder);
        }
    }
    if (store != nullptr) ZelVp9EncTokenStoreEndWrite_(store);
    if (tile->status != 0) return;
    ZelVp9CabacFinish_(&coder);
    if (!last) {
        const ZelUint32 size = ZelUint32(bs->bytePos) - markerPos - 4;
        for (int i = 0; i < 4; ++i) bs->buf[markerPos + ZelUint32(i)] = ZelUint8(size >> (24 - 8 * i));
    }
}

// The write pass's work on a tile other than the first, once the headers are written: its own
// columns of the above contexts cleared and its rate sum restarted, then its partition.
void WriteOwnPartition(ZelVp9EncTileTask *task)
{
    ZelVp9EncTile *tile = task->tile;
    ClearAboveColumns(task->layer, tile->miColStart, tile->miColEnd);
    tile->qIdxSum = 0;
    tile->status = 0;
    ZelBitstreamDestruct(&tile->bs); // rewinds, keeps the buffer
    WritePartition(task);
}

// A tile of the coding pass decided: its columns of the above contexts cleared (the other tiles
// may still be deciding), then its count pass.
void CountDecidedTile(ZelVp9Encoder *e, ZelVp9EncSLyrData *l, ZelUint32 j)
{
    ZelVp9EncTileTask *task = &e->tileTasks[j];
    ClearAboveColumns(l, task->tile->miColStart, task->tile->miColEnd);
    CountTile(task);
    TileCounted(e, l);
}

// The coding pass's pool job on a tile other than the first: its share of the mode decision,
// then its own partition once the headers are written.
void CodeTileJob(void *data)
{
    ZelVp9EncTileTask *task = static_cast<ZelVp9EncTileTask *>(data);
    ZelVp9Encoder *e = task->encoder;
    DecideRows(e, task->layer, e->numTiles[Slot(e, task->layer)], task->index, ZelVp9EncodeTileSb_, CountDecidedTile);
    ZelSemaphoreAcquire_(&e->sem[kHeadersWritten]);
    WriteOwnPartition(task);
    ZelVp9EncTileTaskDone_(task, Slot(e, task->layer));
}

// Mode decision, symbol counts and the bitstream of the layer's n tiles in one pass: the tile
// tasks decide the tiles' superblock rows between them (a task's own tile first), the task that
// decides a tile's last row counts the tile, and once tile 0 has written the headers from every
// tile's counts each task writes its own tile's partition. Tile 0's task runs here. A tile the
// pool refuses has its rows decided by the running tasks and is written here after tile 0, so
// that no task waits for one that never starts.
void RunCodingPass(ZelVp9Encoder *e, ZelVp9EncSLyrData *l, ZelUint32 n)
{
    ZelMutexLock(&e->threadMutex);
    e->tasksDone = 0;
    e->tilesCounted = 0;
    ZelMutexUnlock(&e->threadMutex);
    for (ZelUint32 j = 0; j < n; ++j) SetUpTile(e, l, j);
    SetUpRows(e, l, n, n);
    bool refused[ZEL_VP9_ENCODER_MAX_TILES] = {};
    ZelUint32 queued = 0;
    for (ZelUint32 j = n; j-- > 1;) {
        if (ZelThreadPoolExecute(&e->pool, CodeTileJob, &e->tileTasks[j])) ++queued;
        else refused[j] = true;
    }
    ZelVp9EncTileTask *first = &e->tileTasks[0];
    DecideRows(e, l, n, 0, ZelVp9EncodeTileSb_, CountDecidedTile);
    ZelSemaphoreAcquire_(&e->sem[kCounted]);
    ClearAboveColumns(l, first->tile->miColStart, first->tile->miColEnd);
    first->tile->qIdxSum = 0;
    first->tile->status = 0;
    ZelBitstreamDestruct(&first->tile->bs); // rewinds, keeps the caller's buffer
    first->tile->status = WriteHeaders(e, l, &first->tile->bs);
    for (ZelUint32 k = 0; k < queued; ++k) ZelSemaphoreRelease_(&e->sem[kHeadersWritten]);
    if (first->tile->status == 0) WritePartition(first);
    ZelVp9EncTileTaskDone_(first, Slot(e, l));
    for (ZelUint32 j = 1; j < n; ++j)
        if (refused[j]) {
            WriteOwnPartition(&e->tileTasks[j]);
            ZelVp9EncTileTaskDone_(&e->tileTasks[j], Slot(e, l));
        }
    for (ZelUint32 j = 0; j < n; ++j) ZelSemaphoreAcquire_(&e->sem[kDone]);
}

// One worker of a pass that only decides modes, by superblock rows.
struct RowWorker {
    ZelVp9Encoder *e;
    ZelVp9EncSLyrData *l;
    ZelUint32 tiles, index, workers;
    void (*sb)(ZelVp9EncTileTask *);
};

// The last worker of the pass to end releases the completion semaphore once per worker (the
// records live on the calling thread, which returns at the last release).
void RowWorkerRun(void *data)
{
    const RowWorker *w = static_cast<const RowWorker *>(data);
    ZelVp9Encoder *e = w->e;
    const ZelUint32 workers = w->workers;
    DecideRows(e, w->l, w->tiles, w->index, w->sb, nullptr);
    ZelMutexLock(&e->threadMutex);
    if (++e->tasksDone == workers)
        for (ZelUint32 i = 0; i < workers; ++i) ZelSemaphoreRelease_(&e->sem[kDone]);
    ZelMutexUnlock(&e->threadMutex);
}

// The mode decision of the layer's n tiles by superblock rows, on every tile record's worker
// (the pool's threads and this one): a layer of fewer tiles than the pool has threads still
// spreads over all of them. A worker the pool refuses does nothing: the others take its rows.
void RunRowPass(ZelVp9Encoder *e, ZelVp9EncSLyrData *l, ZelUint32 n, void (*sb)(ZelVp9EncTileTask *))
{
    const ZelUint32 workers = e->poolBuilt ? std::max(n, e->numBuiltTiles) : n;
    ZelMutexLock(&e->threadMutex);
    e->tasksDone = 0;
    ZelMutexUnlock(&e->threadMutex);
    for (ZelUint32 j = 0; j < n; ++j) SetUpTile(e, l, j);
    SetUpRows(e, l, n, workers);
    RowWorker w[ZEL_VP9_ENCODER_MAX_TILES];
    for (ZelUint32 j = 0; j < workers; ++j) w[j] = RowWorker{e, l, n, j, workers, sb};
    for (ZelUint32 j = workers; j-- > 1;)
        if (!ZelThreadPoolExecute(&e->pool, RowWorkerRun, &w[j])) {
            // Ends at once: its own rows go to the others.
            w[j].tiles = 0;
            RowWorkerRun(&w[j]);
        }
    RowWorkerRun(&w[0]);
    for (ZelUint32 j = 0; j < workers; ++j) ZelSemaphoreAcquire_(&e->sem[kDone]);
}

// A skipped upper layer books its share against the layers' buffers.
void BookSkippedLayer(ZelVp9Encoder *e, ZelVp9EncSLyrData *l, ZelUint32 bits)
{
    ZelRC *rc = l->rc;
    ZelVp9RcWords w;
    ZelVp9RcLoad(rc, &w);
    if (rc->method == kBitSum) {
        ++w.m3FrameCount;
        ++w.m3SkipCount;
        w.m3BitSum += ZelInt32(bits);
        ZelVp9RcStore(rc, &w);
        return;
    }
    ZelRCCalculateTargetFrameBits_(rc, e->tempMode, l->sId, 0);
    if (w.altShares) return;
    const ZelInt64 share = rc->targetBits[std::min<ZelUint32>(l->tId, 3)] / e->numSLyrs;
    const ZelInt64 floor = ZelInt64(rc->negativeBufferBand) + rc->negativeBufferBand / 100;
    for (ZelUint32 k = 0; k < e->numSLyrs; ++k) {
        ZelRC *r = e->rc[k];
        r->bufferLevel = ZelInt32(std::max<ZelInt64>(ZelInt64(r->bufferLevel) - share, std::min<ZelInt64>(r->bufferLevel, floor)));
    }
}

} // namespace

extern "C" {

void ZelVp9WriteTile_(void *data)
{
    ZelVp9EncTileTask *task = static_cast<ZelVp9EncTileTask *>(data);
    ZelVp9EncTile *tile = task->tile;
    tile->status = 0;
    ZelBitstreamDestruct(&tile->bs); // rewinds, keeps the buffer
    if (tile->miColStart == 0 && tile->miRowStart == 0) tile->status = WriteHeaders(task->encoder, task->layer, &tile->bs);
    if (tile->status == 0) WritePartition(task);
    ZelVp9EncTileTaskDone_(task, Slot(task->encoder, task->layer));
}

ZelInt32 ZelRCUpdateForVp9(ZelRC *rc, const ZelVp9EncSLyrData *l, ZelUint32 bits)
{
    ZelVp9RcWords w;
    ZelVp9RcLoad(rc, &w);
    const ZelInt32 mode = rc->method;
    if (mode == kOff) {
        ++w.frameCount;
        ZelVp9RcStore(rc, &w);
        return ZEL_VP9_STATUS_Ok;
    }
    if (mode != kBuffer && mode != kBitSum) return ZEL_VP9_STATUS_UnknownError;
    const ZelUint32 t = std::min<ZelUint32>(l->tId, 3);
    const bool intra = l->frameType == ZEL_VP9_ENC_FRAME_TYPE_INTRA;
    ZelInt64 booked = bits;
    if (t > 0 || !intra) {
        const ZelUint32 n = std::max<ZelUint32>(l->numMis, 1);
        const ZelInt64 avg = (ZelInt64(ZelUint32(w.qIdxSum)) + n / 2) / n;
        rc->layerQpInit[t] = ZelInt32(std::min<ZelInt64>(avg, rc->qpHigh));
        // The activity the next picture of this temporal layer is measured against.
        rc->layerInitial250[t] = rc->initial750;
        if (booked < 6) booked = 10;
        if (!w.altShares && (w.frameCount & 3) == 2 && rc->encoderWord4 != 1) {
            const ZelInt64 b0 = w.tlFrameBits[0], b1 = w.tlFrameBits[1], b2 = w.tlFrameBits[2];
            const ZelInt64 sum = booked + b0 + b1 + b2;
            const ZelInt64 share = sum > 0 ? ((b0 << 40) / sum) >> 20 : 0;
            const ZelInt64 d = share - rc->shares[0];
            if ((d < 0 ? -d : d) >= 157287) rc->encoderWord4 = 1;
        }
    } else if (mode == kBitSum) {
        rc->layerQpInit[0] = rc->qpInit;
    }
    w.tlFrameBits[t] = ZelInt32(std::max<ZelInt64>(booked, 10));
    rc->layerInitial6000[t] = rc->frameQp; // the last index of the temporal layer
    if (t == 0 && l->syntheticCoding && l->sceneChange >= 2) {
        w.snapAvgQp = rc->layerQpInit[0];
        w.snapFrameBits = w.tlFrameBits[0];
        w.snapAvgSad = rc->layerInitial250[0];
    }
    if (mode == kBitSum) {
        w.m3BitSum = ZelInt32(std::min<ZelInt64>(ZelInt64(w.m3BitSum) + booked, INT32_MAX));
        ++w.m3FrameCount;
    } else {
        ZelInt64 level = ZelInt64(rc->bufferLevel) + (t == 0 && w.baseLayerDouble == 1 ? 2 * booked : booked) - rc->targetBits[t];
        if (rc->layerQpInit[t] == rc->qpLow && !intra && level < 0) level = 0;
        level = std::min<ZelInt64>(level, 2 * ZelInt64(rc->bufferBand));
        level = std::max<ZelInt64>(level, ZelInt64(rc->negativeBufferBand) + rc->negativeBufferBand / 100);
        rc->bufferLevel = ZelInt32(level);
    }
    ++w.frameCount;
    ZelVp9RcStore(rc, &w);
    return ZEL_VP9_STATUS_Ok;
}

ZelInt32 ZelVp9EncodeSLyr_(ZelVp9Encoder *e, ZelVp9EncSLyrData *l, ZelVp9EncoderAcquireBufferFn acquireBuffer,
                           ZelVp9EncoderReleaseBufferFn releaseBuffer, void *userData, ZelUint32 sId, ZelUint32 *bitsOut,
                           ZelUint32 *overheadBitsOut)
{
    ZelVp9Hdr *h = &l->hdr;
    const ZelUint32 tId = l->recPic != nullptr ? l->recPic->temporalId : l->tId;
    // 1. Coded or skipped, and the quantiser index.
    bool coded = true;
    if (!GdEnabled(e)) {
        (void)ZelRCGetFrameQpForVp9(l->rc, l, e->tempMode, e->gd, ZelInt32(sId), ZelInt32(tId));
    } else {
        const ZelUint32 t = std::min<ZelUint32>(l->tId, 3);
        if (!e->gd->frameDropped && e->gd->layerFlags[sId][t])
            (void)ZelRCGetFrameQpForVp9(l->rc, l, e->tempMode, e->gd, ZelInt32(sId), ZelInt32(tId));
        // The thresholds are per temporal level; only the lowest spatial layer's pictures count.
        (void)ZelGdCalculateNextLevel_(e->gd, sId != 0, t, l->rc);
        // The lowest layer is always coded: the others predict from it.
        coded = sId == 0 || e->gd->layerFlags[sId][t] != 0;
    }
    // 2. A skipped upper layer.
    if (!coded) {
        const ZelUint32 bits = 8 * ZelUint32(e->tiles[0]->bs.bytePos);
        BookSkippedLayer(e, l, bits);
        *bitsOut = bits;
        return ZEL_VP9_STATUS_Ok;
    }
    // 3. The lower layer's picture feeds prediction through its margins.
    if (sId > 0 && l->sLyrDataRl != nullptr && l->sLyrDataRl->recPic != nullptr && !l->sLyrDataRl->recPic->padded)
        ZelVideoCodecImagePad(l->sLyrDataRl->recPic);
    // 4.
    const bool intra = l->frameType == ZEL_VP9_ENC_FRAME_TYPE_INTRA;
    l->notTl0 = l->tId != 0;
    h->base_q_idx = l->qIdx;
    l->lambdaTable = ZelVp9LambdaTableFor(intra);
    // 5. The output buffer.
    ZelUint32 scratch = 0;
    ZelDataBuffer *out = acquireBuffer(0, &scratch, userData);
    if (out == nullptr) return ZEL_VP9_STATUS_OutputBufferCallback;
    // 6. - 8.
    SetSegmentationPlan(l);
    std::swap(l->miInter[0], l->miInter[1]);
    h->show_existing_frame = 0;
    h->loop_filter_sharpness = 0;
    h->loop_filter_delta_update = 0;
    const bool allSkip = !intra && l->sceneChange == 0 && l->tId > 0;
    if (allSkip) {
        h->loop_filter_level = 0;
    } else {
        h->loop_filter_level = ZelVp9LoopFilterLevelTable[h->base_q_idx];
        h->interpolation_filter = l->tId > 0 ? ZEL_VP9_INTER_FILT_BILINEAR : ZEL_VP9_INTER_FILT_EIGHTTAP;
    }
    if (h->loop_filter_level != 0 && l->lfMasksBuilt) {
        ZelVp9LoopFilterSetLevels_(h, l->lfMasks.levels);
        std::memset(l->lfMasks.edges, 0, sizeof(ZelUint32) * l->aboveLen * 8u * l->sb64Rows);
    }
    h->tx_mode = h->frame_type == ZEL_VP9_KEY_FRAME ? ZEL_VP9_TX_MODE_ALLOW_16x16 : ZEL_VP9_TX_MODE_ALLOW_8x8;
    h->maxTxSize = std::min<ZelUint8>(h->tx_mode, 3);
    const ZelUint32 n = e->numTiles[Slot(e, l)];
    // 9. The hierarchical layer's pass.
    if (sId == 0 && e->useHier && !intra) {
        ZelVp9EncSLyrData *hl = e->hierLyr;
        l->sLyrDataRl = hl;
        hl->lambdaTable = l->lambdaTable;
        hl->qIdx = l->qIdx;
        hl->notTl0 = l->notTl0;
        hl->hdr.interpolation_filter = h->interpolation_filter;
        hl->hdr.base_q_idx = l->qIdx;
        // Set before the jobs start: they only read them.
        hl->usePrevFrameMvs = 0;
        hl->hdr.maxTxSize = 1;
        if (e->hierRefPic != nullptr && !e->hierRefPic->padded) ZelVideoCodecImagePad(e->hierRefPic);
        RunRowPass(e, hl, e->numTiles[0], ZelVp9EncodeHierarchicalTileSb_);
    }
    // 10. - 12. Mode decision and reconstruction, symbol counts and the bitstream, tile 0
    // straight into the caller's buffer: without counts, a pass for each.
    for (ZelUint32 j = 0; j < n; ++j) e->tiles[j]->qIdxSum = 0;
    ZelVp9EncCountsClear_(&e->frameCounts);
    const ZelUint32 capacity = ZelDataBufferGetCapacity(out);
    ZelBitstreamConstruct(&e->tiles[0]->bs, out->data, capacity, 0);
    if (l->speedLevel != 3) {
        RunCodingPass(e, l, n);
    } else {
        // No count pass: every tile coded from its levels, none from an earlier picture's tokens.
        for (ZelUint32 j = 0; j < n; ++j) ZelVp9EncTokenStoreEndWrite_(&e->tokenStores[j]);
        RunPass(e, l, n, ZelVp9EncodeSb_, true);
        ClearAbove(l);
        for (ZelUint32 j = 0; j < n; ++j) e->tiles[j]->qIdxSum = 0;
        RunPass(e, l, n, ZelVp9WriteTile_, false);
    }
    // 13. Joining.
    ZelBitstream *first = &e->tiles[0]->bs;
    ZelUint32 total = 0;
    ZelVp9RcWords w;
    ZelVp9RcLoad(l->rc, &w);
    for (ZelUint32 j = 0; j < n; ++j) {
        ZelVp9EncTile *tile = e->tiles[j];
        if (tile->status != 0) {
            out->length = 0;
            releaseBuffer(0, out, userData);
            ZelVp9RcStore(l->rc, &w);
            if (j > 0 && tile->status == ZEL_VP9_STATUS_DataBufferTooSmall) {
                ZEL_ASSERT_TEXT(tile->allocatedBsBufSize > 0, "tile->allocatedBsBufSize > 0", "ZelVp9EncodeSLyr_", kFile);
                const ZelUint32 bigger = 2 * tile->allocatedBsBufSize;
                void *p = ZelAllocatorAllocate(tile->allocator, bigger);
                if (p != nullptr) {
                    ZelAllocatorDeallocate(tile->allocator, tile->bs.buf, tile->allocatedBsBufSize);
                    tile->allocatedBsBufSize = bigger;
                    ZelBitstreamConstruct(&tile->bs, static_cast<ZelUint8 *>(p), bigger, 0);
                }
                return ZEL_VP9_STATUS_NoReconImage;
            }
            return tile->status;
        }
        const ZelUint32 bytes = ZelUint32(tile->bs.bytePos);
        if (j > 0) {
            if (ZelSizeT(first->bytePos) + bytes > capacity) {
                out->length = 0;
                releaseBuffer(0, out, userData);
                ZelVp9RcStore(l->rc, &w);
                return ZEL_VP9_STATUS_DataBufferTooSmall;
            }
            std::memcpy(first->buf + first->bytePos, tile->bs.buf, bytes);
            first->bytePos += bytes;
            first->bitPos += 8 * bytes;
            total = ZelUint32(first->bytePos);
        } else {
            total = bytes;
        }
        w.qIdxSum += ZelInt32(tile->qIdxSum);
    }
    ZelVp9RcStore(l->rc, &w);
    // 14. Finishing.
    ZelVp9RefSlotsUpdate(e->refSlots, l->recPic, h->refresh_frame_flags, nullptr, nullptr, e->alloc);
    e->lastCodedMiInter = l->miInter[0];
    ZelVp9AdaptProbs_(&e->frameCtx[h->frame_context_idx], &e->currentProbs, &e->frameCounts.c, h, e->lastFrameState.frame_type);
    ZelVp9PrevFrameInfoSet(&e->lastFrameState, h, l->frameWidth, l->frameHeight);
    out->length = total;
    releaseBuffer(0, out, userData);
    const ZelUint32 overhead = e->overheadCallback != nullptr ? e->overheadCallback(e->overheadData)
                                                              : (n % 256) * ZelUint32(l->tileOverheadBits);
    *overheadBitsOut = overhead;
    *bitsOut = 8 * total;
    (void)ZelRCUpdateForVp9(l->rc, l, *bitsOut + overhead);
    return ZEL_VP9_STATUS_Ok;
}

} // extern "C"
