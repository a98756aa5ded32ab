#pragma once

#include <cups/ipp.h>

#include <cstddef>
#include <string_view>

#include "DeviceSearch/Network/Http/CupsLibrary.h"

#include "DeviceSearch/Network/Probe/KMDeviceProbe.h"

namespace km {

// Reads the printer description attributes of a Get-Printer-Attributes response into answer:
// printer-device-id, printer-make-and-model (maker and model from these two), printer-uuid,
// printer-name, printer-info and printer-more-info. A value of another syntax than the attribute's
// own (RFC 8011 5.4), or that is not UTF-8, is left out. Returns whether any of them was read.
bool ProbeReadPrinterAttributes(const CupsLibrary& cups, ipp_t* response, KMProbeAnswer& answer);

// The most an answer may hold: a printer's whole attribute set is some tens of KiB.
inline constexpr std::size_t kIppMaxAnswer = 1024 * 1024;
// Collections nest a few levels in practice; libcups reads them by recursion without a bound.
inline constexpr int kIppMaxCollectionDepth = 16;

// Whether the collections of an encoded IPP message (RFC 8010) nest no deeper than
// kIppMaxCollectionDepth, checked before libcups reads it. A message cut short passes: its reader
// refuses it.
bool ProbeIppNestingWithin(std::string_view message);

// An encoded IPP response read into a new message; nullptr when it is malformed.
ipp_t* ProbeIppParse(const CupsLibrary& cups, std::string_view message);

}  // namespace km
