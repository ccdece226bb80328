// The records, notification types and error codes of the cabinet decompression interface, as
// the cabinet extractor names them.
#pragma once

#include "platform/cabinet/fdi.h"

namespace kavelin::archive {

using TFDICABINETINFO = cabinet::FDICABINETINFO;
using TFDINOTIFICATION = cabinet::FDINOTIFICATION;
using TERF = cabinet::ERF;
using TFDINOTIFICATIONTYPE = cabinet::FDINOTIFICATIONTYPE;
using TFDIERROR = cabinet::FDIERROR;
using HFDI = cabinet::HFDI;

}  // namespace kavelin::archive
