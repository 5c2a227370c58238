// Test helpers: a one-line text of the whole device model, so that a test
// can state the model it expects (or that a call left it alone) in one
// comparison, and the parse-and-apply step of the run loop.
#ifndef QUORVANE_TESTS_DEVICES_MODEL_TEXT_H_
#define QUORVANE_TESTS_DEVICES_MODEL_TEXT_H_

#include <string>

#include "devices/device.h"

namespace norv {
namespace test {

// "number:enabled:address[V k=name/defaultName/enabled{stored}...]"
// "[A ...]" per device, "; " between devices.  An enable prints as 1 or 0
// and the stored elements as their compact text.
std::string ModelText(const DeviceList& devices);

// One channel's configuration in the form ModelText uses.
std::string InputText(const InputConfig& input);

// Parses `text` as the run loop does and applies it; false (and a test
// failure) when the text does not parse.
bool Apply(CModule& module, const std::string& text, bool firstPass);

// The device numbers in list order.
std::string Numbers(const DeviceList& devices);

}  // namespace test
}  // namespace norv

#endif  // QUORVANE_TESTS_DEVICES_MODEL_TEXT_H_
