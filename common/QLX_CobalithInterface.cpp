/*
 * Gives the interface class an empty constructor and destructor, defined out of line.
 */
#include "common/QLX_CobalithInterface.h"

QLX_CobalithInterface::QLX_CobalithInterface() {}

QLX_CobalithInterface::~QLX_CobalithInterface() {}
