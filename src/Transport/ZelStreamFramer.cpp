// The stream framer interface record.
#include "Transport/ZelStreamFramer.h"

extern "C" {

ZelStreamFramer *ZelStreamFramerConstruct(ZelStreamFramer *framer, ZelStreamFramerDataReceivedFn dataReceived,
                                          ZelStreamFramerSendDataFn sendData, ZelStreamFramerResetFn reset, void *owner)
{
    framer->dataReceived = dataReceived;
    framer->sendData = sendData;
    framer->reset = reset;
    framer->owner = owner;
    return framer;
}

void ZelStreamFramerDestruct(ZelStreamFramer *) {}

} // extern "C"
