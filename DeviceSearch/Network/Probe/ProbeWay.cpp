/*
 * Maps each HttpFailure to the KMProbeFailure of the same name, except Malformed, which becomes
 * the caller's own malformed value.
 */
#include "DeviceSearch/Network/Probe/ProbeWay.h"

namespace km {

KMProbeFailure ProbeFailure(HttpFailure failure, KMProbeFailure malformed) {
  switch (failure) {
    case HttpFailure::None:
      return KMProbeFailure::None;
    case HttpFailure::NoRoute:
      return KMProbeFailure::NoRoute;
    case HttpFailure::Refused:
      return KMProbeFailure::Refused;
    case HttpFailure::TimedOut:
      return KMProbeFailure::TimedOut;
    case HttpFailure::TlsFailed:
      return KMProbeFailure::TlsFailed;
    case HttpFailure::Cancelled:
      return KMProbeFailure::Cancelled;
    case HttpFailure::Unavailable:
      return KMProbeFailure::Unavailable;
    case HttpFailure::AsksPassword:
      return KMProbeFailure::AsksPassword;
    case HttpFailure::Malformed:
      return malformed;
  }
  // A value outside the enumerators also maps to malformed.
  return malformed;
}

}  // namespace km
