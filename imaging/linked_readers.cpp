#include "outside_readers.h"

namespace imaging {

const OutsideReaders &outsideReaders()
{
    static constexpr OutsideReaders Linked{openTiff, readMetafile};
    return Linked;
}

} // namespace imaging
