// The websocket frame format (RFC 6455, section 5): a decoder that reads a stream of frames and a
// writer of frame heads.
//
// The decoder is pure. Bytes go in: the caller keeps the stream's unread bytes and hands them to
// ZelWebsocketFrameDecode again and again; each call takes one step and says what it found, and
// how many bytes it consumed (they leave the front of what the caller keeps):
//   - More: nothing consumed; the step needs bytes that have not arrived yet;
//   - Head: a frame's head was read (its fields are in the decoder; issues lists what is wrong
//     with it that does not stop the stream from being followed);
//   - Payload: a part of the frame's payload, as far as it has arrived, unmasked in place; data
//     frames come part by part, control frames (close, ping, pong) only whole; end marks the
//     part that ends the frame, complete the part that ends a message;
//   - FragmentedControl, ControlTooLong: the stream broke the framing so that it cannot be followed
//     further; nothing is consumed and the decoder stays where it was.
// The result does not depend on how the bytes were cut into arrivals. The decoder keeps only the
// state of the frame in progress and the type of the message in progress (for continuation
// frames); it holds no lock, allocates nothing and calls no one. The connection that drives it
// decides what a result means for the connection (close codes, callbacks, replies).
//
// The writer puts a frame head (shortest length form, masking key when masked) before a payload
// that the caller masks with ZelWebsocketFrameMask.
#ifndef ZEL_WEB_WEBSOCKET_FRAME_H
#define ZEL_WEB_WEBSOCKET_FRAME_H

#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Frame opcodes. */
#define ZEL_WEBSOCKET_OPCODE_Continuation 0
#define ZEL_WEBSOCKET_OPCODE_Text 1
#define ZEL_WEBSOCKET_OPCODE_Binary 2
#define ZEL_WEBSOCKET_OPCODE_Close 8
#define ZEL_WEBSOCKET_OPCODE_Ping 9
#define ZEL_WEBSOCKET_OPCODE_Pong 10

/* The largest payload of a control frame (close, ping, pong). */
#define ZEL_WEBSOCKET_MAX_CONTROL_PAYLOAD 125
/* A head holds at most 2 bytes, 8 of extended length and a 4-byte masking key. */
#define ZEL_WEBSOCKET_FRAME_MAX_HEAD 14

typedef struct ZelWebsocketFrameHead {
    ZelUint8 opcode;
    ZelBool fin;
    ZelUint8 reserved; /* the three reserved bits RSV1..RSV3, as 4, 2, 1 */
    ZelBool masked;
    ZelUint8 maskingKey[4];
    ZelUint64 length;
    ZelUint8 lengthBytes; /* the bytes of extended length the head used: 0, 2 or 8 */
} ZelWebsocketFrameHead;

typedef enum ZelWebsocketFrameResult {
    ZEL_WEBSOCKETFRAME_More = 0,
    ZEL_WEBSOCKETFRAME_Head = 1,
    ZEL_WEBSOCKETFRAME_Payload = 2,
    ZEL_WEBSOCKETFRAME_FragmentedControl = 3, /* a control frame without its final bit */
    ZEL_WEBSOCKETFRAME_ControlTooLong = 4,    /* a control frame longer than 125 bytes */
} ZelWebsocketFrameResult;

/* What is wrong with a head that was read all the same. */
#define ZEL_WEBSOCKETFRAME_ISSUE_Length16 1u       /* a length below 126 in the 2-byte form */
#define ZEL_WEBSOCKETFRAME_ISSUE_Length64 2u       /* a length up to 0xffff in the 8-byte form */
#define ZEL_WEBSOCKETFRAME_ISSUE_UnknownOpcode 4u  /* 3-7, 11-15 */
#define ZEL_WEBSOCKETFRAME_ISSUE_ReservedBits 8u   /* reserved bits set, which no extension defines here */

typedef struct ZelWebsocketFrameDecoder {
    ZelBool inFrame;            /* a head was read and its payload is not over */
    ZelWebsocketFrameHead head; /* of the frame in progress, or the last one */
    ZelUint64 remaining;        /* payload bytes still to come */
    ZelUint8 maskIndex;         /* where in the masking key the next payload byte is */
    ZelBool messageText;        /* the type of the data message in progress, for continuations */
} ZelWebsocketFrameDecoder;

/* One step's findings. */
typedef struct ZelWebsocketFrameStep {
    ZelSizeT consumed;
    ZelUint32 issues;      /* Head: ZEL_WEBSOCKETFRAME_ISSUE_* */
    ZelUint8 *payload;     /* Payload: inside the bytes given */
    ZelSizeT length;       /* Payload: bytes of this part */
    ZelBool end;           /* Payload: the frame's last part */
    ZelBool complete;      /* Payload of a data frame: the message's last part (end of a final frame) */
    ZelBool text;          /* Payload of a data frame: the message is text */
} ZelWebsocketFrameStep;

void ZelWebsocketFrameDecoderInit(ZelWebsocketFrameDecoder *decoder);
/* One step over the unread bytes; masked payload is unmasked in place. */
ZelWebsocketFrameResult ZelWebsocketFrameDecode(ZelWebsocketFrameDecoder *decoder, ZelUint8 *bytes, ZelSizeT length,
                                                ZelWebsocketFrameStep *step);
/* Whether the opcode is a control frame's (close, ping, pong and the reserved 11-15). */
ZelBool ZelWebsocketFrameIsControl(ZelUint8 opcode);

/* The size of the head that ZelWebsocketFrameWriteHead writes for this payload length. */
ZelSizeT ZelWebsocketFrameHeadSize(ZelUint64 length, ZelBool masked);
/* Writes head's fields (its lengthBytes is ignored: the shortest form is written) to out, which
   holds at least ZEL_WEBSOCKET_FRAME_MAX_HEAD bytes; returns the bytes written. */
ZelSizeT ZelWebsocketFrameWriteHead(const ZelWebsocketFrameHead *head, ZelUint8 *out);
/* out[i] = in[i] ^ key[(index + i) % 4]; out may be in. Returns the key index after the bytes. */
ZelUint8 ZelWebsocketFrameMask(ZelUint8 *out, const ZelUint8 *in, ZelSizeT length, const ZelUint8 key[4],
                               ZelUint8 index);

#ifdef __cplusplus
}
#endif

#endif
