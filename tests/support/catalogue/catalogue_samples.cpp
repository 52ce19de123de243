#include "catalogue_samples.hpp"
#include "support/json/codec_instances.hpp"

MERIVANE_WIRE_INSTANTIATE(merivane::catalogue::testing::Drive, merivane::catalogue::testing::DriveList,
                          merivane::catalogue::testing::Leaf, merivane::catalogue::testing::Branch,
                          merivane::catalogue::testing::Tree, merivane::catalogue::testing::Flags,
                          merivane::catalogue::testing::Peer, merivane::catalogue::testing::Ids,
                          merivane::catalogue::testing::Request, merivane::catalogue::testing::First,
                          merivane::catalogue::testing::Second, merivane::catalogue::testing::Gauge,
                          merivane::catalogue::testing::PlainHit, merivane::catalogue::testing::KebabHit,
                          merivane::catalogue::testing::Hit, merivane::catalogue::testing::HitByName)
