import { Box, Group, Stack, Text } from '@mantine/core';
import { IconArrowLeft, IconLogout } from '@tabler/icons-react';
import type { Patient } from '../ipc/records';
import { es } from '../text/es';
import { HeaderTile } from './HeaderTile';
import './flowHeader.css';

export interface FlowHeaderProps {
  gradient: string;
  title: string;
  subtitle?: string;
  onBack?: () => void;
  onLogout?: () => void;
  patient?: Patient | null;
}

/** The header of the operation flows: back tile, title, logout tile and the patient band. */
export function FlowHeader({
  gradient,
  title,
  subtitle,
  onBack,
  onLogout,
  patient,
}: FlowHeaderProps) {
  return (
    <Box className="flow-header" style={{ background: gradient }}>
      <Group justify="space-between" wrap="nowrap">
        {onBack ? (
          <HeaderTile label={es.dispense.back} onPress={onBack}>
            <IconArrowLeft size={30} />
          </HeaderTile>
        ) : (
          <span />
        )}
        <Stack gap={0} align="center">
          <Text component="h1" className="flow-title">
            {title}
          </Text>
          {subtitle && <Text className="flow-subtitle">{subtitle}</Text>}
        </Stack>
        {onLogout ? (
          <HeaderTile label={es.dispense.logout} onPress={onLogout}>
            <IconLogout size={30} />
          </HeaderTile>
        ) : (
          <span />
        )}
      </Group>
      {patient && (
        <Text className="flow-patient-band" data-testid="patient-band">
          {es.dispense.patient} <b>{patient.name}</b>
        </Text>
      )}
    </Box>
  );
}

