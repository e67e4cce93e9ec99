// The user-interface module: its log category and its initialisation table.
#ifndef ZEL_UI_UI_H
#define ZEL_UI_UI_H

#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The "ZelUi" category; -1 before the module registered it. */
extern ZelInt zelUiLogCategory;

/* Registers "ZelUi" when it is not registered yet; always succeeds. */
ZelBool ZelUiRegisterLogCategory_(void);

/* The module pair, counted: the runtime base, video common, the log category, fonts, the
   Android class cache, screens, the desktop capturer and the window capturers. */
ZelBool ZelUiInitialize(void);
void ZelUiUninitialize(void);

#ifdef __cplusplus
}
#endif

#endif
