/* The glue of a desktop host that passes view identifiers as text: "<window handle in up to 8
   hexadecimal digits>_<anything>". C-compatible. */
#ifndef TESMO_CLIENT_TESMO_CLIENT_ELECTRON_H
#define TESMO_CLIENT_TESMO_CLIENT_ELECTRON_H

#include "Utils/ZelExport.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Whether view identifiers are such texts; false unless the host says so. */
ZEL_EXPORT ZelBool TesmoClientElectronIsActive(void);
/* The window handle of the text, most significant byte first ("1a2b_view": 0, 0, 0x1a, 0x2b).
   False, logged and the handle untouched, without an underscore, with more than 8 characters
   before it or with anything but hexadecimal digits there. */
ZEL_EXPORT ZelBool TesmoClientElectronViewIdConvert(const char *text, ZelUint8 handle[4]);

#ifdef __cplusplus
}
#endif

#endif
