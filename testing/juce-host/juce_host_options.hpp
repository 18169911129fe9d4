// Switches of the test host's JUCE build (testing/juce-host/CMakeLists.txt).
#pragma once

namespace juce {
// True: a plug-in's controller is made from the factory's controller class first, as an
// object of its own (JUCE 6); false: the component is asked for it first (JUCE 7). Read when
// an instance is made; set it on the message thread between instances.
extern bool juceHostControllerFromFactoryFirst;
}  // namespace juce
