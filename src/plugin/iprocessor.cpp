// The exported members of IProcessor, defined out of line so that the class
// (constructors, destructor, assignment, virtual table) leaves the library.

#include "processor_krv.h"

IProcessor::IProcessor() = default;
IProcessor::IProcessor(const IProcessor&) = default;
IProcessor& IProcessor::operator=(const IProcessor&) = default;
IProcessor::~IProcessor() = default;
