import { Box, Button, Card, Stack, Text, Title } from '@mantine/core';
import { IconArrowRight } from '@tabler/icons-react';
import { QRCodeSVG } from 'qrcode.react';
import { FooterClock } from '../../components/FooterClock';
import { es } from '../../text/es';
import { SURVEY_URL } from './survey';

export function FeedbackScreen({ onContinue }: { onContinue: () => Promise<void> }) {
  return (
    <Stack h="100vh" justify="space-between" align="center" p="lg" bg="slate.1">
      <Stack flex={1} justify="center" align="center" gap="lg" maw={600} ta="center">
        <Title order={1} fz="3rem" fw={700} c="slate.8" lh={1.2}>
          {es.feedback.heading}
        </Title>
        <Text fz="xl" c="slate.6" maw={500}>
          {es.feedback.text}
        </Text>
        <Card padding="xl" radius="xl" withBorder shadow="lg">
          <Stack align="center" gap="md">
            <Box p={24} bg="white" style={{ borderRadius: 16, border: '3px solid #bfdbfe' }}>
              <QRCodeSVG
                value={SURVEY_URL}
                size={280}
                level="M"
                boostLevel={false}
                marginSize={0}
                bgColor="#FFFFFF"
                fgColor="#000000"
                title={es.feedback.qrLabel}
                role="img"
                aria-label={es.feedback.qrLabel}
              />
            </Box>
            <Text fz="xl" fw={600} c="slate.7">
              {es.feedback.scan}
            </Text>
            <Text fz="md" c="slate.5" maw={400}>
              {es.feedback.share}
            </Text>
          </Stack>
        </Card>
        <Button size="xl" radius="xl" mt="2rem" px="3rem" rightSection={<IconArrowRight size={24} />} onClick={() => void onContinue()}>
          {es.feedback.continue}
        </Button>
      </Stack>
      <FooterClock />
    </Stack>
  );
}
