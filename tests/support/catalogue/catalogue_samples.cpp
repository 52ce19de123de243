#include "catalogue_samples.hpp"

MERIVANE_WIRE_INSTANTIATE(merivane::catalogue::testing::Drive, merivane::catalogue::testing::DriveList,
                          merivane::catalogue::testing::Leaf, merivane::catalogue::testing::Branch,
                          merivane::catalogue::testing::Tree, merivane::catalogue::testing::Flags,
                          merivane::catalogue::testing::Peer, merivane::catalogue::testing::Ids,
                          merivane::catalogue::testing::Request, merivane::catalogue::testing::First,
                          merivane::catalogue::testing::Second)
