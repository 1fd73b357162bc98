#pragma once
// The service report: one visit from the store as a PDF, written with Qt's own QPdfWriter and
// drawn with QPainter (Qt Gui only, no widgets, so it runs on the offscreen platform). What it
// shows comes from the report model (records/reportmodel.h); this file only lays it out:
//
//   the device's identity and label, time, bench, port and program; the technician and the
//   test gas; as found and as left with the verdict, the certificate number and when the device
//   is next due for calibration, and the summary line; the readings chart
//   (gas, temperature, battery over the visit); the readings with the test gas against its
//   concentration; the configuration before and after, field by field, with the CRC verdict;
//   the commands and whether they were answered, and the errors; the readings table; the
//   notes; a line for the signature.
//
// Text from the device and the technician is drawn as plain text (QPainter::drawText), never
// read as markup. A long visit keeps its pages clean: the readings table lists at most
// maxListedReadings rows (the first half and the last half of them, with a line saying how
// many lie between; the chart always shows every reading), in three columns a page, with its
// heading repeated on every page; no row is ever split.
#include <QLocale>
#include <QPageSize>
#include <QString>
#include <optional>
#include <string>

#include "records/due.h"
#include "records/records.h"
#include "shell/settings.h"

struct TReportOptions {
    enum class TPaper { Auto, A4, Letter };
    TPaper paper = TPaper::Auto;  // Auto: Letter where the system's locale measures in inches
    int maxListedReadings = 600;
    std::string madeBy = "vorlane-report";  // in every page's footer
    // For the next due date (NextDue in records/reportmodel.h): the device's facts from the
    // records (TRecordStore::DeviceFactsOf the visit's serial; none: the visit alone), and the
    // default interval ([workshop] interval_days).
    std::optional<TDeviceFacts> device;
    int defaultIntervalDays = kDefaultIntervalDays;
};

// A4, or Letter for the US measurement system.
QPageSize::PageSizeId ReportPageSize(TReportOptions::TPaper paper,
                                     QLocale::MeasurementSystem system);

// Device text as a plain string for drawing, by the one rule of DeviceTextUtf8: valid UTF-8
// as it is, any other byte as the character of its number (the device's code page has the
// degree sign at 0xB0 as Latin-1 does), control characters as spaces.
QString DeviceText(const std::string& bytes);

// Writes the report to pdfFile through a temporary file that replaces it only when whole:
// true, or false with a message naming the file. Needs a QGuiApplication.
bool WriteServiceReport(const TVisit& visit, const std::string& pdfFile,
                        const TReportOptions& options, std::string& error);
