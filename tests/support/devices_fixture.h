// Test helpers: a one-line text of the whole device model, so that a test
// can state the model it expects (or that a call left it alone) in one
// comparison; the parse-and-apply step of the run loop, over the device
// list alone; small builders of channel configurations.
#ifndef QUORVANE_TESTS_SUPPORT_DEVICES_FIXTURE_H_
#define QUORVANE_TESTS_SUPPORT_DEVICES_FIXTURE_H_

#include <string>

#include <tinyxml.h>

#include "devices/device.h"
#include "devices/device_list.h"

namespace norv {
namespace test {

// "number:enabled:address[V k=name/defaultName/enabled{stored}...]"
// "[A ...]" per device, "; " between devices.  An enable prints as 1 or 0
// and the stored elements as their compact text.
std::string ModelText(const DeviceList& devices);

// One channel's configuration in the form ModelText uses.
std::string InputText(const InputConfig& input);

// Applies a parsed document to `devices`, appending what it asks of the
// players to `changes` when given.
bool ApplyDocument(DeviceList& devices, const TiXmlDocument& document,
                   bool firstPass, PlayerChanges* changes = nullptr);
// Parses `text` as the run loop does and applies it; false (and a test
// failure) when the text does not parse.
bool Apply(DeviceList& devices, const std::string& text, bool firstPass,
           PlayerChanges* changes = nullptr);

// An element with one attribute.
TiXmlElement Element(const char* name, const char* attribute,
                     const char* value);

// Sets a channel's names and enable and stores `stored` when given.
void SetInput(InputConfig& input, const char* name, const char* defaultName,
              bool enabled, const TiXmlElement* stored = nullptr);

// The device numbers in list order.
std::string Numbers(const DeviceList& devices);

}  // namespace test
}  // namespace norv

#endif  // QUORVANE_TESTS_SUPPORT_DEVICES_FIXTURE_H_
