// The public classes whose layout public_layout.sh reads from clang: their
// sizes are asked for, so clang lays each one out, with the types it holds.
#include "engine/ripple_engine.h"

#include <cstddef>

const std::size_t kPublicClassSizes[] = {sizeof(pondrel::TPondrel), sizeof(pondrel::TBitmap),
                                         sizeof(pondrel::TRect)};
