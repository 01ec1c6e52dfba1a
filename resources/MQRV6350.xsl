<?xml version="1.0" encoding="UTF-8"?>
<!-- Report of a C tan δ and DC resistivity test: test object, set-up, the
     measured data and the DC resistivity results. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="html" encoding="UTF-8" indent="yes"/>

  <!-- Degrees F and feet when the test was written in them (a value or a
       measured row names °F), else degrees C and metres: the unit of a set-up
       value written as a bare number. -->
  <xsl:variable name="imperial" select="contains(concat(/MQRVDoc/KQ/Setup/AmbientTemp/@Value, /MQRVDoc/KQ/Setup/InsulationTemp/@Value), 'F') or boolean(/MQRVDoc/KQ/MeasData/Grid/R/@*[contains(., '°F')])"/>
  <xsl:variable name="temperature"><xsl:choose><xsl:when test="$imperial">°F</xsl:when><xsl:otherwise>°C</xsl:otherwise></xsl:choose></xsl:variable>
  <xsl:variable name="length"><xsl:choose><xsl:when test="$imperial">ft</xsl:when><xsl:otherwise>m</xsl:otherwise></xsl:choose></xsl:variable>

  <xsl:template match="/MQRVDoc">
    <html>
      <head>
        <title>C tan δ test <xsl:value-of select="@Name"/></title>
        <style type="text/css">
          body { font-family: sans-serif; font-size: 10pt; margin: 1.5em; }
          h1 { font-size: 16pt; margin-bottom: 0.2em; }
          h2 { font-size: 12pt; border-bottom: 1px solid #446; margin-top: 1.5em; }
          table { border-collapse: collapse; margin: 0.4em 0; }
          th, td { border: 1px solid #99a; padding: 2px 6px; text-align: left; }
          th { background: #dde; }
          td.name { color: #335; width: 14em; }
          .file { color: #666; }
        </style>
      </head>
      <body>
        <img src="../company.jpg" alt="" style="float: right; height: 48px"/>
        <h1>C tan δ test <xsl:value-of select="@Name"/></h1>
        <div class="file"><xsl:value-of select="@FileName"/></div>

        <!-- A section whose fields are all empty is left out. -->
        <xsl:variable name="object">
          <xsl:call-template name="row"><xsl:with-param name="label">Apparatus</xsl:with-param><xsl:with-param name="value" select="DUTGeneral/Type/@Value"/></xsl:call-template>
          <xsl:call-template name="row"><xsl:with-param name="label">Manufacturer</xsl:with-param><xsl:with-param name="value" select="DUTGeneral/Manufacturer/@Value"/></xsl:call-template>
          <xsl:call-template name="row"><xsl:with-param name="label">Serial No.</xsl:with-param><xsl:with-param name="value" select="DUTGeneral/SerialNo/@Value"/></xsl:call-template>
          <xsl:call-template name="row"><xsl:with-param name="label">Built</xsl:with-param><xsl:with-param name="value" select="DUTGeneral/Built/@Value"/></xsl:call-template>
          <xsl:call-template name="row"><xsl:with-param name="label">Location</xsl:with-param><xsl:with-param name="value" select="DUTGeneral/Location/@Value"/></xsl:call-template>
          <xsl:call-template name="row"><xsl:with-param name="label">Customer</xsl:with-param><xsl:with-param name="value" select="DUTGeneral/User/@Value"/></xsl:call-template>
          <xsl:call-template name="row"><xsl:with-param name="label">Sample Id</xsl:with-param><xsl:with-param name="value" select="DUTGeneral/SampleId/@Value"/></xsl:call-template>
          <xsl:call-template name="row"><xsl:with-param name="label">Material</xsl:with-param><xsl:with-param name="value" select="DUTGeneral/Material/@Value"/></xsl:call-template>
          <xsl:call-template name="row"><xsl:with-param name="label">Operator</xsl:with-param><xsl:with-param name="value" select="DUTGeneral/Operator/@Value"/></xsl:call-template>
          <xsl:call-template name="row"><xsl:with-param name="label">Supervisor</xsl:with-param><xsl:with-param name="value" select="DUTGeneral/Supervisor/@Value"/></xsl:call-template>
          <xsl:call-template name="row"><xsl:with-param name="label">Job #</xsl:with-param><xsl:with-param name="value" select="DUTGeneral/Job/@Value"/></xsl:call-template>
          <xsl:call-template name="row"><xsl:with-param name="label">Notes</xsl:with-param><xsl:with-param name="value" select="DUTGeneral/Notes/@Value"/></xsl:call-template>
        </xsl:variable>
        <xsl:if test="normalize-space($object) != ''">
          <h2>Test object</h2>
          <table><xsl:copy-of select="$object"/></table>
        </xsl:if>

        <!-- What the Setup page shows, under its names, with the insulating
             liquid tested; the display choices and the program's own
             switches are left out. -->
        <xsl:variable name="setup">
          <xsl:for-each select="KQ/Setup">
            <xsl:call-template name="row"><xsl:with-param name="label">Insulation</xsl:with-param><xsl:with-param name="value" select="InsulationDefinition/@Value"/></xsl:call-template>
            <xsl:call-template name="setup"><xsl:with-param name="label">Standard capacitor Cn</xsl:with-param><xsl:with-param name="value" select="StandardCapacitor/@Value"/></xsl:call-template>
            <xsl:call-template name="setup"><xsl:with-param name="label">Cn value</xsl:with-param><xsl:with-param name="value" select="StandardCapacitorValue/@Value"/><xsl:with-param name="unit">F</xsl:with-param></xsl:call-template>
            <xsl:call-template name="setup"><xsl:with-param name="label">Cn DF (tan δ) @ 50 Hz</xsl:with-param><xsl:with-param name="value" select="StandardCapacitorTanD/@Value"/></xsl:call-template>
            <xsl:call-template name="setup"><xsl:with-param name="label">Cable to Cn</xsl:with-param><xsl:with-param name="value" select="StandardCapCableLen/@Value"/><xsl:with-param name="unit" select="$length"/></xsl:call-template>
            <xsl:call-template name="setup"><xsl:with-param name="label">Measuring cable length</xsl:with-param><xsl:with-param name="value" select="MeasCableLen/@Value"/><xsl:with-param name="unit" select="$length"/></xsl:call-template>
            <xsl:call-template name="setup"><xsl:with-param name="label">Max. AC voltage</xsl:with-param><xsl:with-param name="value" select="MaxACVoltage/@Value"/><xsl:with-param name="unit">V</xsl:with-param></xsl:call-template>
            <xsl:call-template name="setup"><xsl:with-param name="label">Temperature correction</xsl:with-param><xsl:with-param name="value" select="TempCorrection/@Value"/></xsl:call-template>
            <xsl:call-template name="setup"><xsl:with-param name="label">Frequency correction</xsl:with-param><xsl:with-param name="value" select="FreqCorrection/@Value"/></xsl:call-template>
            <xsl:call-template name="setup"><xsl:with-param name="label">Instrument serial No.</xsl:with-param><xsl:with-param name="value" select="SerialNr/@Value"/></xsl:call-template>
            <xsl:call-template name="setup"><xsl:with-param name="label">Calibration date</xsl:with-param><xsl:with-param name="value" select="CalibrationDate/@Value"/></xsl:call-template>
            <xsl:call-template name="setup"><xsl:with-param name="label">Software version</xsl:with-param><xsl:with-param name="value" select="SWVersion/@Value"/></xsl:call-template>
          </xsl:for-each>
        </xsl:variable>
        <xsl:if test="normalize-space($setup) != ''">
          <h2>Set-up</h2>
          <table><xsl:copy-of select="$setup"/></table>
        </xsl:if>

        <xsl:for-each select="KQ/MeasData/Grid | KQ/MeasData/TGrid">
          <h2>C tan δ measurements</h2>
          <xsl:call-template name="grid"/>
        </xsl:for-each>

        <xsl:for-each select="XML6351/DCResistivity/MeasData/Grid">
          <h2>DC resistivity</h2>
          <xsl:call-template name="grid"/>
        </xsl:for-each>

        <xsl:if test="normalize-space(XML6351/TestReports/@Value) != ''">
          <h2>Test report</h2>
          <pre><xsl:value-of select="XML6351/TestReports/@Value"/></pre>
        </xsl:if>
      </body>
    </html>
  </xsl:template>

  <xsl:template name="row">
    <xsl:param name="label"/>
    <xsl:param name="value"/>
    <xsl:if test="normalize-space($value) != ''">
      <tr><td class="name"><xsl:value-of select="$label"/></td><td><xsl:value-of select="$value"/></td></tr>
    </xsl:if>
  </xsl:template>

  <!-- A set-up value with its unit: a bare number gets the unit, a value
       that names its own unit ("100 pF", "20 m") is shown as written. -->
  <xsl:template name="setup">
    <xsl:param name="label"/>
    <xsl:param name="value"/>
    <xsl:param name="unit"/>
    <xsl:variable name="v" select="normalize-space($value)"/>
    <xsl:variable name="shown">
      <xsl:choose>
        <xsl:when test="$v = 'Extern'">External</xsl:when>
        <xsl:when test="$v = 'Intern'">Internal</xsl:when>
        <xsl:when test="$unit != '' and string(number($v)) != 'NaN'"><xsl:value-of select="concat($v, ' ', $unit)"/></xsl:when>
        <xsl:otherwise><xsl:value-of select="$v"/></xsl:otherwise>
      </xsl:choose>
    </xsl:variable>
    <xsl:call-template name="row"><xsl:with-param name="label" select="$label"/><xsl:with-param name="value" select="$shown"/></xsl:call-template>
  </xsl:template>

  <xsl:template name="grid">
    <table>
      <tr>
        <xsl:for-each select="Headers/@*">
          <th><xsl:value-of select="."/></th>
        </xsl:for-each>
      </tr>
      <xsl:for-each select="R">
        <tr>
          <!-- The sequence-row column (C001) holds -1 for a row no
               sequence made: shown empty. -->
          <xsl:for-each select="@*[starts-with(name(), 'C')]">
            <td><xsl:if test="not(name() = 'C001' and normalize-space(.) = '-1')"><xsl:value-of select="."/></xsl:if></td>
          </xsl:for-each>
        </tr>
      </xsl:for-each>
    </table>
  </xsl:template>
</xsl:stylesheet>
