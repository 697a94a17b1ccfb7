#include "InstrumentService.h"

// The framework's application start-up with one InstrumentService.
int main(int argc, char* argv[])
{
    juce::JUCEApplicationBase::createInstance = &createInstrumentServiceApp;
    return juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));
}
