// The XML documents the plug-in sends on its own: the module registration
// (on Open), the channel connection status and the input motion status.
// Each is built, printed compactly and sent through the stored callback in
// one call; nothing is kept.  Safe to call from any thread.
#ifndef QUORVANE_LINK_OUTBOUND_H_
#define QUORVANE_LINK_OUTBOUND_H_

#include <cstdint>
#include <string>

class TiXmlDocument;

namespace norv {

// Prints `document` compactly and sends it with `messageCode` as its request
// type through the stored callback.  Returns the callback's integer.
int SendDocument(const TiXmlDocument& document, uint32_t messageCode);
// The same for a document already printed compactly.
int SendDocumentText(const std::string& text, uint32_t messageCode);

void SendModuleRegistration();
void SendChannelStatus(int32_t deviceNumber, int32_t channelIndex,
                       bool connected, uint32_t seconds,
                       uint32_t milliseconds);
void SendMotionStatus(int32_t deviceNumber, int32_t inputIndex, bool motion,
                      uint32_t seconds, uint32_t milliseconds);

}  // namespace norv

#endif  // QUORVANE_LINK_OUTBOUND_H_
