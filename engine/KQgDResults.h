#pragma once
// The values record of a result set: every quantity of one evaluation,
// copied as one block. Units are SI (V, A, F, Ohm, H, Hz, rad, s) unless a
// comment says otherwise.
#include <cstdint>

// The lambda values of the component calculation (seven doubles).
struct RLamdaValues {
    double TgDelta = 0;
    double PowerFactor = 0;
    double RealPower = 0;
    double ApparentPower = 0;
    double ReactivePower = 0;
    double Reserve1 = 0;
    double Reserve2 = 0;
};

struct RKQgDResults {
    bool Valid = false;           // the last phase calculation succeeded
    double UEff = 0;              // RMS test voltage
    double UMean = 0;             // test voltage from the rectified mean, as RMS
    double UPeakSqrt2 = 0;        // peak test voltage / sqrt 2
    double ITestEff = 0;          // RMS current of the test path
    double ITestMean = 0;         // test current from the rectified mean
    double IRefEff = 0;           // RMS current of the reference path
    double URefSensorPP = 0;      // peak-to-peak of the reference input
    double UTestSensorPP = 0;     // peak-to-peak of the test input
    double Phi = 0;               // phase angle of the test impedance
    double Phi1 = 0;
    double Phi2 = 0;
    double PhiSensor = 0;         // phase between reference and test input
    double PhiSensorMixed = 0;
    double PhiSensorLF = 0;
    double PhiSensorHF = 0;
    double PhiSensorCorr = 0;
    double PhiSensorCorr2 = 0;
    double PhiSensorIIR = 0;
    double Frequency = 0;         // measuring frequency (input and output of DCalcPhase)
    double TestCapPar = 0;
    double TestResPar = 0;
    double TestIndPar = 0;
    double TestCapSer = 0;
    double TestResSer = 0;
    double TestIndSer = 0;
    double Imagn = 0;
    double Ife = 0;
    double FrequencyCorrection = 0;
    double TemperatureCorrection = 0;
    double TgDelta = 0;
    double TgDelta2 = 0;          // tan delta by correlation
    double URefStart = 0;         // first sample of the block, converter counts
    double UTestStart = 0;
    double AvgTgDelta = 0;
    double XOfs = 0;              // time offset between the channels, samples
    double DSensorFreq = 0;
    double SamplingFreqRef = 0;
    double SamplingFreqTest = 0;
    double AmpCurrentPeak = 0;
    double AmpCurrentEff = 0;
    double AmpCurrentPhi = 0;
    double ACSInOutRatio = 0;
    double ISensorDiffEff = 0;
    double URefSensorEff1st = 0;
    double URefSensorEff = 0;
    double UTestSensorEff1st = 0;
    double UTestSensorEff = 0;
    double URefSensorMean = 0;
    double UTestSensorMean = 0;
    double URefSensorDC = 0;
    double UTestSensorDC = 0;
    double PDValuePeak = 0;
    double PDValueIEC = 0;
    double RatioErrorPC = 0;
    double RatioCorrectionFactor = 0;
    double TransformerCorrectionFactor = 0;
    double PhaseErrorMin = 0;
    double PhaseErrorCRad = 0;
    double IPXAbs = 0;
    double IPXRel = 0;
    double ISXAbs = 0;
    double ISXRel = 0;
    double IPNAbs = 0;
    double IPNRel = 0;
    double ISNAbs = 0;
    double ISNRel = 0;
    int32_t NrOfValids = 0;
    long double URefRe = 0;       // fundamental of the reference input (peak phasor)
    long double URefIm = 0;
    long double UTestRe = 0;      // fundamental of the test input
    long double UTestIm = 0;
    long double MainsFrequency = 0;
    // [connection (TConnection, 7)][0 reference, 1 test]
    double NoiseFreq[7][2] = {};
    double NoiseRatio[7][2] = {};
    double NoisePhi[7][2] = {};
    double NoiseCurr[7][2] = {};
    double ReactivePower = 0;
    double RealPower = 0;
    double ApparentPower = 0;
    RLamdaValues Lamda;
    double AmbientTemperature = 20;
    double InsulationTemperature = 20;
    double RelativeHumidity = 50;
    double Ueff_IIR = 0;
    long double URef2Re = 0;      // input fundamentals divided by the input gains
    long double URef2Im = 0;
    long double UTest2Re = 0;
    long double UTest2Im = 0;
    long double UnRe = 0;         // voltage at the reference capacitor
    long double UnIm = 0;
    long double Uc1Re = 0;        // before the rotation onto the voltage axis
    long double Uc1Im = 0;
    long double Ic1Re = 0;
    long double Ic1Im = 0;
    long double Uc2Re = 0;        // after the rotation
    long double Uc2Im = 0;
    long double Ic2Re = 0;
    long double Ic2Im = 0;
    double RefADCMax = 0;         // converter counts
    double RefADCMin = 0;
    double RefADCEff = 0;
    double TestADCMax = 0;
    double TestADCMin = 0;
    double TestADCEff = 0;
};
