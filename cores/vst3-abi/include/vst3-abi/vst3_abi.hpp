// Our own declarations of the VST3 binary interface on Linux x86-64, shared by the plug-in
// and the host: ids and constants, records, events and method tables.
#pragma once

#include "vst3-abi/events.hpp"
#include "vst3-abi/ids.hpp"
#include "vst3-abi/method_tables.hpp"
#include "vst3-abi/records.hpp"
