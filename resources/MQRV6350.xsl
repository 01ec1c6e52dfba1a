<?xml version="1.0" encoding="UTF-8"?>
<!-- Report of a C tan δ and DC resistivity test: test object, set-up, the
     measured data and the DC resistivity results. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="html" encoding="UTF-8" indent="yes"/>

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

        <h2>Test object</h2>
        <table>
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
        </table>

        <xsl:if test="KQ/Setup">
          <h2>Set-up</h2>
          <table>
            <xsl:for-each select="KQ/Setup/*[@Value != '' and not(*)]">
              <xsl:call-template name="row"><xsl:with-param name="label" select="name()"/><xsl:with-param name="value" select="@Value"/></xsl:call-template>
            </xsl:for-each>
          </table>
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

  <xsl:template name="grid">
    <table>
      <tr>
        <xsl:for-each select="Headers/@*">
          <th><xsl:value-of select="."/></th>
        </xsl:for-each>
      </tr>
      <xsl:for-each select="R">
        <tr>
          <xsl:for-each select="@*[starts-with(name(), 'C')]">
            <td><xsl:value-of select="."/></td>
          </xsl:for-each>
        </tr>
      </xsl:for-each>
    </table>
  </xsl:template>
</xsl:stylesheet>
