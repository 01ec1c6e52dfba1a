<?xml version="1.0" encoding="UTF-8"?>
<!-- Measurement document report: the device under test, every section's set-up
     values and every table of the document, in document order. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="html" encoding="UTF-8" indent="yes"/>

  <xsl:template match="/MQRVDoc">
    <html>
      <head>
        <title><xsl:value-of select="@Name"/></title>
        <style type="text/css">
          body { font-family: sans-serif; font-size: 10pt; margin: 1.5em; }
          h1 { font-size: 16pt; margin-bottom: 0.2em; }
          h2 { font-size: 12pt; border-bottom: 1px solid #446; margin-top: 1.5em; }
          table { border-collapse: collapse; margin: 0.4em 0; }
          th, td { border: 1px solid #99a; padding: 2px 6px; text-align: left; }
          th { background: #dde; }
          td.name { color: #335; }
          .file { color: #666; }
        </style>
      </head>
      <body>
        <img src="../company.jpg" alt="" style="float: right; height: 48px"/>
        <h1><xsl:value-of select="@Name"/></h1>
        <div class="file"><xsl:value-of select="@FileName"/></div>
        <xsl:apply-templates select="DUTGeneral"/>
        <xsl:apply-templates select="*[name() != 'DUTGeneral']"/>
      </body>
    </html>
  </xsl:template>

  <!-- A section: its value leaves as a list, its tables, then its sub-sections. -->
  <xsl:template match="*">
    <h2><xsl:value-of select="name()"/></h2>
    <xsl:call-template name="values"/>
    <xsl:apply-templates select="Grid | TGrid" mode="grid"/>
    <xsl:apply-templates select="*[* and name() != 'Grid' and name() != 'TGrid']"/>
  </xsl:template>

  <xsl:template name="values">
    <xsl:if test="*[@Value != '' and not(*)]">
      <table>
        <xsl:for-each select="*[@Value != '' and not(*)]">
          <tr>
            <td class="name"><xsl:value-of select="name()"/></td>
            <td><xsl:value-of select="@Value"/></td>
          </tr>
        </xsl:for-each>
      </table>
    </xsl:if>
  </xsl:template>

  <xsl:template match="*" mode="grid">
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
